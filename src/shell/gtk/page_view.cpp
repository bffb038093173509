#include "shell/gtk/page_view.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "shell/gtk/gtk_host.h"

namespace brimvale::shell::gtk {

namespace {

constexpr const char* kScheme = "brimvale";

// WebKitGTK zooms a page by the screen's font resolution over 96 dpi (a desktop's text scaling).
// The page's sizes are the window's own pixels, and the window and its shape are sized for them,
// so that zoom is undone.
void undo_font_zoom(WebKitWebView* view) {
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(view)));
    webkit_web_view_set_zoom_level(view, dpi > 0 ? 96.0 / dpi : 1.0);
}

// Nothing navigates away from our own pages: not a link, not a dropped file, not a new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool ours = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && origin_of(uri) == kPageOrigin;
    if (ours) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace

struct PageFiles::Served {
    explicit Served(std::span<const EmbeddedFile> f) : files(f) {}
    std::span<const EmbeddedFile> files;
    bool open = true;

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        const auto& served = **static_cast<std::shared_ptr<Served>*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto file = served.open ? serve_page_file(path ? path : "", kIpcOrigin, served.files) : std::nullopt;
        if (!file) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The bytes are embedded in the program and live as long as it does.
        GInputStream* stream =
            g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
        if (file->content_security_policy)
            soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }
};

PageFiles::PageFiles(std::span<const EmbeddedFile> files) : m_served(std::make_shared<Served>(files)) {}

void PageFiles::serve_in(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kScheme, &Served::serve, new std::shared_ptr<Served>(m_served),
                                           [](gpointer data) { delete static_cast<std::shared_ptr<Served>*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void PageFiles::close() { m_served->open = false; }

namespace {

// Turns one of WebKit's named features off; a name this WebKit does not know is left alone.
void turn_off_feature(WebKitSettings* settings, std::string_view identifier) {
    const std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> all(
        webkit_settings_get_all_features(), &webkit_feature_list_unref);
    for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
        if (identifier == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
}

}  // namespace

WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    GtkWidget* view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page draws no 3D, plays no media and keeps nothing in the browser's storage.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // A panel's scrolling area scrolls on the page's own thread. Scrolled by the compositor, it is
    // a layer tree of its own, and where GL is drawn in software an open tab that scrolls (Settings)
    // then costs about five times as much at every frame of the mascot: a core and a half.
    turn_off_feature(settings, "AsyncOverflowScrolling");
    undo_font_zoom(view);
    // WebKit follows the same setting; the screen's resolution has taken it in by then.
    g_signal_connect_object(gtk_widget_get_settings(view_widget), "notify::gtk-xft-dpi",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                undo_font_zoom(WEBKIT_WEB_VIEW(data));
                            }),
                            view, GConnectFlags{});
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
    return view;
}

std::string page_uri(const std::string& page) { return std::string(kPageOrigin) + "/" + page; }

std::string origin_of(const char* uri) {
    if (!uri) return {};
    std::string u(uri);
    auto scheme_end = u.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path = u.find('/', scheme_end + 3);
    return u.substr(0, path);
}

}  // namespace brimvale::shell::gtk
