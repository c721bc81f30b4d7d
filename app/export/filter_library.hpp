#pragma once
// FFmpeg's filter library, loaded when a video is first re-encoded rather than linked into the
// program: only video exports use it, and what it pulls in (speech voices, GPU renderers, audio
// stretchers) costs every process that links it about 11 MB of memory.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace quillmere {

struct FilterLibrary {
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_get_by_name) getByName = nullptr;
    decltype(&avfilter_graph_create_filter) graphCreateFilter = nullptr;
    decltype(&avfilter_inout_alloc) inoutAlloc = nullptr;
    decltype(&avfilter_inout_free) inoutFree = nullptr;
    decltype(&avfilter_graph_parse_ptr) graphParse = nullptr;
    decltype(&avfilter_graph_config) graphConfig = nullptr;
    decltype(&av_buffersink_get_frame) sinkGetFrame = nullptr;
    decltype(&av_buffersink_get_time_base) sinkTimeBase = nullptr;
    decltype(&av_buffersrc_add_frame_flags) sourceAddFrame = nullptr;
    decltype(&av_buffersrc_close) sourceClose = nullptr;
};

// The library of the major version the program was built with, loaded once (later calls hand back the
// same table); null when it cannot be loaded or lacks a function, with the reason written to the log
// once.
const FilterLibrary* filterLibrary();

}  // namespace quillmere
