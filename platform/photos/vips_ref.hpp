#pragma once
// Owns one reference of a VipsImage, for the libvips pipelines of rendering and export.
#include <vips/vips.h>

namespace platform::photos {

struct VipsRef {
    VipsImage* image = nullptr;
    VipsRef() = default;
    explicit VipsRef(VipsImage* i) : image(i) {}
    VipsRef(const VipsRef&) = delete;
    VipsRef& operator=(const VipsRef&) = delete;
    ~VipsRef() { reset(nullptr); }
    void reset(VipsImage* next) {
        if (image != nullptr) g_object_unref(image);
        image = next;
    }
    VipsImage** out() {
        reset(nullptr);
        return &image;
    }
    // Replaces the image by the result of one operation on it; false when the operation failed.
    template <typename Operation>
    bool apply(Operation operation) {
        VipsImage* next = nullptr;
        if (operation(image, &next) != 0) return false;
        reset(next);
        return true;
    }
};

}  // namespace platform::photos
