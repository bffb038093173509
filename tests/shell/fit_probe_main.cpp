// The desktop program with a probe added to its page: the probe opens the island, shows each tab
// that is laid out to its own size, and reports what it measured; the program prints that report
// as one line on stdout and ends.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "shell/app.h"
#include "shell/gtk/gtk_host.h"

namespace {

using namespace brimvale::shell;
using brimvale::Result;

constexpr const char* kProbe = R"js(
(async () => {
  const post = (report) => window.webkit.messageHandlers.brimvale.postMessage(
    JSON.stringify({ id: 0, cmd: 'fit_report', args: report }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, ms = 60000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
      const v = pred();
      if (v) return v;
    }
    throw new Error('timed out');
  };
  // The pill has reached the shape it is heading for (its target is in data-shape).
  const shaped = (pill) => {
    const [l, t, w, h] = (pill.getAttribute('data-shape') ?? '').split(',').map(Number);
    const r = pill.getBoundingClientRect();
    return Math.max(Math.abs(r.left - l), Math.abs(r.top - t), Math.abs(r.width - w), Math.abs(r.height - h)) < 0.02;
  };
  // A box that reads the same twice in a row, 100 ms apart, has stopped moving.
  const settled = async (el) => {
    let last = '';
    await until(() => {
      const r = el.getBoundingClientRect();
      const now = [r.x, r.y, r.width, r.height].join();
      const same = now === last;
      last = now;
      return same;
    });
  };
  // The tab and every scroller inside it, as the browser check measures them.
  const overflow = (tab) => Math.max(...[tab, ...tab.querySelectorAll('*')]
    .filter((el) => el === tab || /auto|scroll/.test(getComputedStyle(el).overflowY + getComputedStyle(el).overflowX))
    .map((el) => Math.max(el.scrollHeight - el.clientHeight, el.scrollWidth - el.clientWidth)));
  try {
    const pill = await until(() => document.querySelector('.island-pill'));
    const main = await until(() => document.querySelector('main'));
    await until(() => {
      if (main.getAttribute('data-mode') === 'expanded') return true;
      for (const type of ['pointerdown', 'pointerup'])
        pill.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, isPrimary: true }));
      pill.click();
      return false;
    });
    const tabs = [];
    for (const label of ['Controls', 'Power', 'Voice', 'Shortcuts']) {
      const button = await until(() => [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === label));
      button.click();
      const panel = await until(() => document.querySelector(`[role="tabpanel"][aria-label="${label}"]`));
      await until(() => shaped(pill));
      await settled(panel);
      const r = panel.getBoundingClientRect();
      tabs.push({ label, width: r.width, height: r.height, overflow: overflow(panel) });
    }
    post({ viewport: [innerWidth, innerHeight], tabs });
  } catch (e) {
    post({ error: String(e) });
  }
})();
)js";

// The page's own files, with the probe loaded after the page's script.
std::vector<EmbeddedFile> probed_files() {
    static std::string index;
    std::vector<EmbeddedFile> files;
    for (const auto& file : embedded_files()) {
        if (file.path != "/index.html") {
            files.push_back(file);
            continue;
        }
        index = std::string(file.bytes);
        const auto head = index.find("</head>");
        if (head != std::string::npos) index.insert(head, "<script src=\"/fit-probe.js\" defer></script>");
        files.push_back({file.path, index});
    }
    files.push_back({"/fit-probe.js", kProbe});
    return files;
}

// Hands every page message on, except the probe's report.
class ProbeEvents final : public HostEvents {
public:
    explicit ProbeEvents(HostEvents& inner) : m_inner(inner) {}
    AppHandle handle() override { return m_inner.handle(); }
    void loop_ready() override { m_inner.loop_ready(); }
    void page_message(const std::string& label, const std::string& origin, const std::string& text,
                      PageReply reply, PageReady ready) override {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_object() && message.value("cmd", "") == "fit_report") {
            std::printf("%s\n", message["args"].dump().c_str());
            std::fflush(stdout);
            m_inner.handle().exit(0);
            return;
        }
        m_inner.page_message(label, origin, text, std::move(reply), std::move(ready));
    }
    void page_loaded(const std::string& label) override { m_inner.page_loaded(label); }
    void tray_item_chosen(const std::string& id) override { m_inner.tray_item_chosen(id); }
    void displays_changed() override { m_inner.displays_changed(); }

private:
    HostEvents& m_inner;
};

class ProbeHost final : public Host {
public:
    explicit ProbeHost(std::unique_ptr<Host> inner) : m_inner(std::move(inner)) {}
    Result<void, std::string> create_windows(const AppContext& context, HostEvents& events) override {
        m_events = std::make_unique<ProbeEvents>(events);
        return m_inner->create_windows(context, *m_events);
    }
    std::shared_ptr<Window> window(std::string_view label) const override { return m_inner->window(label); }
    std::vector<std::string> local_origins() const override { return m_inner->local_origins(); }
    void post(std::function<void()> fn) override { m_inner->post(std::move(fn)); }
    bool on_main_thread() const override { return m_inner->on_main_thread(); }
    void broadcast(std::string message) override { m_inner->broadcast(std::move(message)); }
    void broadcast_reported(std::string message, DeliveryReportPtr report) override {
        m_inner->broadcast_reported(std::move(message), std::move(report));
    }
    Result<void, std::string> create_tray(const TrayConfig& tray) override { return m_inner->create_tray(tray); }
    int run_loop() override { return m_inner->run_loop(); }
    void request_exit(int code) override { m_inner->request_exit(code); }
    Result<std::filesystem::path, std::string> data_dir(std::string_view identifier) const override {
        return m_inner->data_dir(identifier);
    }
    std::optional<std::string> single_instance_key(std::string_view identifier) const override {
        return m_inner->single_instance_key(identifier);
    }
    const brimvale::platform::Facilities& facilities() const override { return m_inner->facilities(); }

private:
    std::unique_ptr<Host> m_inner;
    std::unique_ptr<ProbeEvents> m_events;
};

}  // namespace

int main() {
    static const auto files = probed_files();
    return brimvale::app::run(std::make_unique<ProbeHost>(gtk::make_gtk_host({files})), {});
}
