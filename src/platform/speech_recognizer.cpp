#include "platform/speech_recognizer.h"

#include "base/text.h"

namespace brimvale::platform {

std::string join_trimmed_texts(const std::vector<std::string>& texts, std::string_view fallback) {
    std::string out;
    for (const auto& text : texts) {
        std::string trimmed = trim_white_space(text);
        if (trimmed.empty()) continue;
        if (!out.empty()) out += ' ';
        out += trimmed;
    }
    return out.empty() ? trim_white_space(fallback) : out;
}

std::string SpeechTranscript::on_hypothesis(std::string_view text) {
    std::string hypothesis(text);
    {
        std::lock_guard lock(m_hypothesis_mutex);
        m_hypothesis = hypothesis;
    }
    std::string live;
    {
        std::lock_guard lock(m_finals_mutex);
        live = join_trimmed_texts(m_finals, {});
    }
    if (!live.empty()) live += ' ';
    live += trim_white_space(hypothesis);
    return live;
}

std::string SpeechTranscript::on_result(std::string_view text) {
    std::lock_guard lock(m_finals_mutex);
    m_finals.emplace_back(text);
    {
        std::lock_guard inner(m_hypothesis_mutex);
        m_hypothesis.clear();
    }
    return join_trimmed_texts(m_finals, {});
}

std::string SpeechTranscript::finished_text() const {
    std::vector<std::string> finals;
    std::string hypothesis;
    {
        std::lock_guard lock(m_finals_mutex);
        finals = m_finals;
    }
    {
        std::lock_guard lock(m_hypothesis_mutex);
        hypothesis = m_hypothesis;
    }
    return join_trimmed_texts(finals, hypothesis);
}

}  // namespace brimvale::platform
