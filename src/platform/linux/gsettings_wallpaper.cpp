// The background through GSettings org.gnome.desktop.background (picture-uri and, for the dark
// style, picture-uri-dark); the shipped pictures and the user's Pictures folder as catalogues.
#include <gio/gio.h>

#include <memory>

#include "platform/linux/status_backends.h"
#include "platform/user_folders.h"

namespace brimvale::platform {

namespace {

constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";

struct ObjectFree {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// Nothing when the schema is not installed (GSettings would abort on a missing one).
std::unique_ptr<GSettings, ObjectFree> background_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kBackgroundSchema, TRUE);
    if (!schema) return nullptr;
    const bool complete = g_settings_schema_has_key(schema, "picture-uri");
    g_settings_schema_unref(schema);
    if (!complete) return nullptr;
    return std::unique_ptr<GSettings, ObjectFree>(g_settings_new(kBackgroundSchema));
}

bool has_key(GSettings* settings, const char* key) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema) return false;
    const bool has = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return has;
}

class GSettingsWallpaper final : public WallpaperBackend {
public:
    std::vector<std::filesystem::path> folders(WallpaperSource source) const override {
        if (source == WallpaperSource::system) return {"/usr/share/backgrounds"};
        for (auto& folder : user_folders())
            if (folder.label == "Pictures") return {folder.path};
        return {};
    }

    std::optional<std::string> current_wallpaper() override {
        auto settings = background_settings();
        if (!settings) return std::nullopt;
        gchar* uri = g_settings_get_string(settings.get(), "picture-uri");
        std::optional<std::string> out;
        if (uri && *uri) {
            gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
            if (path && *path) out = path;
            g_free(path);
        }
        g_free(uri);
        return out;
    }

    bool apply(const std::filesystem::path& picture) override {
        auto settings = background_settings();
        if (!settings) return false;
        gchar* uri = g_filename_to_uri(picture.c_str(), nullptr, nullptr);
        if (!uri) return false;
        bool ok = g_settings_set_string(settings.get(), "picture-uri", uri);
        if (ok && has_key(settings.get(), "picture-uri-dark")) ok = g_settings_set_string(settings.get(), "picture-uri-dark", uri);
        g_free(uri);
        // Written on in the background, as for every setting: no wait on the settings service.
        return ok;
    }
};

}  // namespace

std::shared_ptr<WallpaperBackend> make_gsettings_wallpaper() { return std::make_shared<GSettingsWallpaper>(); }

}  // namespace brimvale::platform
