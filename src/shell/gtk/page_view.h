#pragma once
// The page's web view: its files served over the program's own URI scheme with their policy, the
// view's settings and zoom, and the policy that keeps it on the program's own pages.
#include <memory>
#include <span>
#include <string>

#include "shell/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace brimvale::shell::gtk {

// What the scheme handler serves; main thread. The context may outlive the host by a little
// (WebKit holds it while its processes end): the handler holds only the files, and stops serving
// them once closed.
class PageFiles {
public:
    explicit PageFiles(std::span<const EmbeddedFile> files);
    // The scheme registered on `context`, secure and open to CORS.
    void serve_in(WebKitWebContext* context);
    void close();

private:
    struct Served;
    std::shared_ptr<Served> m_served;
};

// A page's view in `context`, its script messages reaching `content`.
WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* content);

// The address of one of the program's pages.
std::string page_uri(const std::string& page);
// Scheme, host and port of `uri`; empty where it has none.
std::string origin_of(const char* uri);

}  // namespace brimvale::shell::gtk
