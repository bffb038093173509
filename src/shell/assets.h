#pragma once
// The page files compiled into the program and the page protocol that serves them.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::shell {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/…"
    std::string_view bytes;
};

// The files embedded at build time (the built page, or a placeholder page when none was built).
std::span<const EmbeddedFile> embedded_files();

struct ServedFile {
    std::string path;  // the embedded path that answered
    std::string_view bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML only
};

// Resolves a request path the way the page expects: "/" and "" give the page document, an unknown
// path (a client-side route) falls back to it too. Nothing when even the fallback is missing.
std::optional<ServedFile> serve_page_file(std::string_view request_path, std::string_view ipc_origin,
                                          std::span<const EmbeddedFile> files = embedded_files());

std::string content_type_for(std::string_view path);

}  // namespace brimvale::shell
