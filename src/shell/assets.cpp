/*
 * Turns a request path into a file from the embedded table. load reduces the request to a table
 * path, scans the entries for it, copies or decompresses the stored bytes and picks the content
 * type from the extension. The table is viewed through a span and not copied, so it must outlive
 * the object and the pointers that find returns.
 */
#include "shell/assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kelm::shell {

EmbeddedAssets::EmbeddedAssets(std::span<const AssetEntry> entries) : entries_(entries) {
    // A generated table with no files holds one empty placeholder entry.
    if (entries_.size() == 1 && entries_.front().path.empty())
        entries_ = {};
}

const AssetEntry* EmbeddedAssets::find(std::string_view path) const {
    for (const auto& e : entries_)
        if (e.path == path)
            return &e;
    return nullptr;
}

Result<Asset> EmbeddedAssets::load(std::string_view request_path) const {
    std::string path = asset_path_of_request(request_path);
    const AssetEntry* e = find(path);
    if (!e)
        return err(fmt::format("asset not found: {}", path));
    if (!e->compressed)
        return Asset{std::string(e->stored.begin(), e->stored.end()), content_type_of(path)};
    KELM_TRY(std::string bytes, brotli_decode(e->stored, e->decoded_size));
    return Asset{std::move(bytes), content_type_of(path)};
}

std::string asset_path_of_request(std::string_view request_path) {
    std::string_view p = request_path;
    // Whichever mark comes first ends the path: "/a.js?v=2#top" becomes "/a.js".
    auto cut = p.find_first_of("?#");
    if (cut != std::string_view::npos)
        p = p.substr(0, cut);
    if (p.empty() || p == "/")
        return "/index.html";
    // Table paths begin with a slash, so "app.js" is looked up as "/app.js".
    if (p.front() != '/')
        return "/" + std::string(p);
    return std::string(p);
}

std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot counts only after the last slash: "/v1.2/readme" has its dot at 3 and its slash at 5,
    // so it gets the default type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        // The extension matches in any letter case, although the table lookup itself is exact.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, type] : types)
            if (e == ext)
                return type;
    }
    return "application/octet-stream";
}

}  // namespace kelm::shell
