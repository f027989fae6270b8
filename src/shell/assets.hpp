// The front-end assets embedded in the executable: a table of (path, Brotli stream) looked up by
// the exact path, the way the host serves the application's own pages. A request's query and
// fragment play no part in the lookup; "/" stands for "/index.html".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell {

struct AssetEntry {
    // The asset's address in the page's origin, beginning with "/".
    std::string_view path;
    // One complete Brotli stream (RFC 7932) of the file, or the file itself when not
    // `compressed` (a build without a decoder for its toolchain).
    std::span<const unsigned char> stored;
    std::size_t decoded_size = 0;
    bool compressed = true;
};

struct Asset {
    std::string bytes;
    std::string_view content_type;
};

class EmbeddedAssets {
  public:
    EmbeddedAssets() = default;
    explicit EmbeddedAssets(std::span<const AssetEntry> entries);

    std::span<const AssetEntry> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    // nullptr when no entry has exactly this path.
    const AssetEntry* find(std::string_view path) const;
    // The decoded asset a request path asks for, with its content type.
    Result<Asset> load(std::string_view request_path) const;

  private:
    std::span<const AssetEntry> entries_;
};

// The table path a request asks for: the path part only, "/" meaning "/index.html".
std::string asset_path_of_request(std::string_view request_path);
// The content type served for a path, by its extension.
std::string_view content_type_of(std::string_view path);
// Decodes one complete Brotli stream; `expected_size` is a hint for the buffer.
Result<std::string> brotli_decode(std::span<const unsigned char> stored, std::size_t expected_size);

}  // namespace kelm::shell
