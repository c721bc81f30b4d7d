#pragma once
// Writing the bytes of one asset resource (normally its original) into a file, streamed chunk by
// chunk as the library delivers them, cancellable through the calling task's stop token.
#include <filesystem>
#include <stop_token>

#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

// Creates the file (an existing regular file there is replaced by an empty one), streams the
// resource's data into it and returns when the transfer has ended and the file is closed. The file is
// opened without following links, relative to its folder opened the same way, so a link planted at the
// destination (or as its folder) never redirects the bytes: that is a failure to create the file.
//
// Errors: the cancellation error when `stop` is requested on entry (nothing touched) or during the
// transfer; fileWriteUnknown when the file cannot be created; the library's data error; the error of
// writing a chunk; the error of closing the file. On failure the file stays with what was written.
platform::Status writeResource(const std::filesystem::path& destination,
                               const platform::photos::AssetResource& resource, std::stop_token stop = {},
                               platform::photos::Library& library = platform::photos::Library::shared());

}  // namespace quillmere
