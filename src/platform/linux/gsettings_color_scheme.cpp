// Dark mode as the desktop's `color-scheme` preference (org.gnome.desktop.interface), the setting
// GTK, libadwaita and the portals follow. "prefer-dark" is dark; "default" and "prefer-light" are light.
#include <gio/gio.h>

#include <cstring>

#include "platform/color_scheme.h"

namespace brimvale::platform {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";

// Owns one GSettings object; none when the schema or its key is not installed (GSettings would
// abort the process on a missing schema).
class InterfaceSettings {
public:
    InterfaceSettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
        if (!schema) return;
        const bool has_key = g_settings_schema_has_key(schema, kKey);
        g_settings_schema_unref(schema);
        if (has_key) m_settings = g_settings_new(kInterfaceSchema);
    }
    ~InterfaceSettings() {
        if (m_settings) g_object_unref(m_settings);
    }
    InterfaceSettings(const InterfaceSettings&) = delete;
    InterfaceSettings& operator=(const InterfaceSettings&) = delete;
    GSettings* get() const { return m_settings; }

private:
    GSettings* m_settings = nullptr;
};

class GSettingsColorScheme final : public ColorScheme {
public:
    std::optional<bool> is_dark() override {
        InterfaceSettings settings;
        if (!settings.get()) return std::nullopt;
        gchar* value = g_settings_get_string(settings.get(), kKey);
        if (!value) return std::nullopt;
        const bool dark = std::strcmp(value, "prefer-dark") == 0;
        g_free(value);
        return dark;
    }

    bool set_dark(bool dark) override {
        InterfaceSettings settings;
        if (!settings.get() || !g_settings_is_writable(settings.get(), kKey)) return false;
        // The backend takes the value at once and writes it on in the background; waiting for that
        // (g_settings_sync) would wait on the settings service with no limit of ours.
        return g_settings_set_string(settings.get(), kKey, dark ? "prefer-dark" : "default");
    }
};

}  // namespace

std::shared_ptr<ColorScheme> make_gsettings_color_scheme() { return std::make_shared<GSettingsColorScheme>(); }

}  // namespace brimvale::platform
