// The region subsystem's start-up: the region service over the screen facilities, registered for
// the commands and the tray, with its "region-shortcut" thread; later the service is attached to
// the voice runtime, so a spoken question takes a waiting picture. At exit the thread gives the
// service one last cancel and ends, and a running capture is waited for.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "input/hook_shortcuts.h"
#include "input/keyboard_hook.h"
#include "region/chord_watcher.h"
#include "region/overlay_selection.h"
#include "region/region_service.h"
#include "shell/quit_flag.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

inline constexpr std::string_view kRegionStateEvent = "region-state";

// What a spoken question asks of the service.
class RegionPicturesOfService final : public voice::RegionPictures {
public:
    explicit RegionPicturesOfService(std::shared_ptr<region::RegionService> service) : m_service(std::move(service)) {}
    bool region_capture_ready() override { return m_service->region_capture_ready().has_value(); }
    std::optional<std::vector<std::uint8_t>> take_region_capture() override {
        auto id = m_service->region_capture_ready();
        if (!id) return std::nullopt;
        auto handover = m_service->take_region_capture(*id);
        if (!handover) return std::nullopt;
        return std::move(handover->png);
    }

private:
    std::shared_ptr<region::RegionService> m_service;
};

struct RegionParts {
    std::shared_ptr<region::RegionService> service;
    std::unique_ptr<region::RegionShortcut> shortcut;
};

}  // namespace

void register_region_startup(StartupPlan& plan) {
    auto parts = std::make_shared<RegionParts>();

    plan.step({19}, "RegionService and the region-shortcut thread", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& f = c.facilities;
        auto clock = std::make_shared<SystemMonotonicClock>();
        auto emit = app_event_emitter(c.app);
        // The live shortcuts are registered by a later step; every read finds them once they are.
        shell::StateRegistry* states = &c.states;
        auto shortcuts = [states] {
            auto live = states->try_state<input::HookShortcuts>();
            return live ? live->read() : input::ShortcutSelection{};
        };
        region::RegionServiceParts p;
        p.selector = std::make_shared<region::OverlaySelector>(f.screen, f.region_overlay, f.key_state, clock);
        p.emit_state = [emit](const region::RegionState& state) { emit(kRegionStateEvent, region::state_json(state)); };
        p.emit_notice = [emit](std::string_view text) { emit(kAssistantNoticeEvent, nlohmann::ordered_json(text)); };
        p.talk_key = [shortcuts] { return shortcuts().talk; };
        // The voice runtime is registered by a later step; until then the key is taken to work.
        p.talk_reach = [states] {
            auto runtime = states->try_state<voice::VoiceRuntime>();
            if (!runtime) return region::TalkKeyReach{};
            return region::TalkKeyReach{runtime->watcher_running(),
                                        !runtime->keys_everywhere || runtime->keys_everywhere()};
        };
        p.clock = clock;
        parts->service = region::RegionService::create(std::move(p));
        c.states.manage(parts->service);

        auto quit = c.states.state<shell::QuitFlag>();
        region::RegionShortcutEnv env{{f.keyboard_hook, std::make_shared<input::DroppedKeyEventCount>(), clock, {}, c.quit},
                                      f.key_state,
                                      f.cursor ? f.cursor() : nullptr,
                                      clock,
                                      [shortcuts] { return shortcuts().region; },
                                      [quit] { return quit->is_set(); }};
        parts->shortcut = region::spawn_region_shortcut(std::move(env), parts->service);
        return {};
    });
    plan.step({25, 2}, "attaching the region service to the voice runtime",
              [parts](SetupContext& c) -> Result<void, SetupFailure> {
                  c.carried.state<voice::VoiceRuntime>()->region.set(
                      std::make_shared<RegionPicturesOfService>(c.states.state<region::RegionService>()));
                  return {};
              });

    plan.on_exit({19}, "stopping the region-shortcut thread and the capture", [parts](ExitContext&) {
        parts->shortcut.reset();
        if (parts->service) parts->service->shutdown();
    });
}

}  // namespace brimvale::app
