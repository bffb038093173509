#include "shell/assets.h"

#include <array>

#include "shell/context.h"

namespace brimvale::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view relative) {
    for (const auto& f : files)
        if (f.path.size() == relative.size() + 1 && f.path.front() == '/' && f.path.substr(1) == relative) return &f;
    return nullptr;
}

}  // namespace

std::string content_type_for(std::string_view path) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr std::array<Kind, 12> kinds{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& k : kinds)
        if (ends_with(path, k.ext)) return std::string(k.type);
    return "application/octet-stream";
}

std::optional<ServedFile> serve_page_file(std::string_view request_path, std::string_view ipc_origin,
                                          std::span<const EmbeddedFile> files) {
    std::string_view path = request_path;
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string key = path.empty() ? std::string("index.html") : std::string(path);

    const EmbeddedFile* hit = find(files, key);
    std::string found = key;
    for (std::string candidate : {key + ".html", key + "/index.html", std::string("index.html")}) {
        if (hit) break;
        hit = find(files, candidate);
        found = candidate;
    }
    if (!hit) return std::nullopt;

    ServedFile out{std::string(hit->path), hit->bytes, content_type_for(found), std::nullopt};
    if (ends_with(found, ".html")) out.content_security_policy = content_security_policy(ipc_origin);
    return out;
}

}  // namespace brimvale::shell
