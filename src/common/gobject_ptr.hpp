/*
 * Ties GLib's manual release calls to C++ scope. GObjectPtr holds one reference per copy and gives
 * it up on reset or destruction, while GErrorPtr owns a single error and cannot be copied.
 */
#pragma once
// RAII owners for GLib objects: a reference-counted GObject and a GError.

#include <glib-object.h>

#include <string>
#include <utility>

namespace nuvex {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over one reference.
  explicit GObjectPtr(T* object) : object_(object) {}
  // For a borrowed pointer: adds a reference, where the constructor would take over the caller's.
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  // The parameter already holds its own reference; after the swap it carries the old object away
  // and releases it on return.
  GObjectPtr& operator=(GObjectPtr other) {
    std::swap(object_, other.object_);
    return *this;
  }
  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class GErrorPtr {
 public:
  GErrorPtr() = default;
  ~GErrorPtr() {
    if (error_) g_error_free(error_);
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  // Meant for one GLib call, which expects the pointer to be null; an error already held is not
  // freed here.
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] std::string message() const { return error_ ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace nuvex
