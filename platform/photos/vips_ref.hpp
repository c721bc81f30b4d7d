#pragma once
// Owns one reference of a VipsImage, for the libvips pipelines of rendering and export. Dropping it
// and replacing it by an operation's result hold the pipeline lock (vips_pipeline_lock.hpp).
#include <vips/vips.h>

#include "platform/photos/vips_pipeline_lock.hpp"

namespace platform::photos {

struct VipsRef {
    VipsImage* image = nullptr;
    VipsRef() = default;
    explicit VipsRef(VipsImage* i) : image(i) {}
    VipsRef(const VipsRef&) = delete;
    VipsRef& operator=(const VipsRef&) = delete;
    ~VipsRef() { reset(nullptr); }
    void reset(VipsImage* next) {
        if (image != nullptr) {
            VipsPipelineLock lock;
            g_object_unref(image);
        }
        image = next;
    }
    VipsImage** out() {
        reset(nullptr);
        return &image;
    }
    // Replaces the image by the result of one operation on it; false when the operation failed.
    template <typename Operation>
    bool apply(Operation operation) {
        VipsPipelineLock lock;
        VipsImage* next = nullptr;
        if (operation(image, &next) != 0) return false;
        reset(next);
        return true;
    }
};

}  // namespace platform::photos
