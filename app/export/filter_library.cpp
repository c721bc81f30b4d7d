/*
 * Opens the FFmpeg filter library at run time and fills a table of function pointers from it. The
 * first request runs the loader under a once-flag, which looks up each symbol and publishes the
 * table only if none is absent. Later requests get the stored pointer, null included, so a failed
 * load is not retried.
 */
#include "app/export/filter_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/core/logger.hpp"

namespace quillmere {

namespace {

const platform::Logger& exportLog() {
    static const platform::Logger logger("cz.kelvo.quillmere", "export");
    return logger;
}

// What the dynamic loader last reported, or a fallback text.
std::string loaderError() {
    // Read once into a variable because dlerror clears its message: a second call would return
    // null.
    const char* text = dlerror();
    return text ? text : "unknown error";
}

template <class Function>
bool bind(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    // Keeps the first absent name only: if the third and fifth lookups fail, the third is logged.
    if (!function && missing.empty()) missing = name;
    return function != nullptr;
}

const FilterLibrary* load() {
    // The major version comes from the headers that typed the pointers, so signatures and struct
    // layouts match; major 9 gives "libavfilter.so.9".
    const std::string soname = "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR);
    // Kept loaded for the rest of the process: frames and graphs may outlive any one export.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        exportLog().error("Video filters unavailable: %{public}s", loaderError().c_str());
        return nullptr;
    }
    static FilterLibrary library;
    std::string missing;
    bind(handle, "avfilter_graph_alloc", library.graphAlloc, missing);
    bind(handle, "avfilter_graph_free", library.graphFree, missing);
    bind(handle, "avfilter_get_by_name", library.getByName, missing);
    bind(handle, "avfilter_graph_create_filter", library.graphCreateFilter, missing);
    bind(handle, "avfilter_inout_alloc", library.inoutAlloc, missing);
    bind(handle, "avfilter_inout_free", library.inoutFree, missing);
    bind(handle, "avfilter_graph_parse_ptr", library.graphParse, missing);
    bind(handle, "avfilter_graph_config", library.graphConfig, missing);
    bind(handle, "av_buffersink_get_frame", library.sinkGetFrame, missing);
    bind(handle, "av_buffersink_get_time_base", library.sinkTimeBase, missing);
    bind(handle, "av_buffersrc_add_frame_flags", library.sourceAddFrame, missing);
    bind(handle, "av_buffersrc_close", library.sourceClose, missing);
    // The table may be partly filled here; returning null keeps callers from calling through an
    // empty entry.
    if (!missing.empty()) {
        exportLog().error("Video filters unavailable: %{public}s lacks %{public}s", soname.c_str(), missing.c_str());
        return nullptr;
    }
    return &library;
}

}  // namespace

const FilterLibrary* filterLibrary() {
    static std::once_flag once;
    static const FilterLibrary* library = nullptr;
    // Threads arriving during the load wait here until the pointer is set.
    std::call_once(once, [] { library = load(); });
    return library;
}

}  // namespace quillmere
