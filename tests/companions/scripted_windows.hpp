/*
 * Answers window operations from a small in-memory model and keeps a text log of them, so code
 * written against the window layer can be tested without a display. A task posted to the handle
 * runs on the spot, on the calling thread, against the handle's own ops. There each operation that
 * returns an Outcome goes through one helper, which logs it first and then picks a failure or a
 * value. A test sets the public fields beforehand and reads the log and the model afterwards.
 * Nothing here takes a lock, so threads that share a handle must be ordered by the test.
 */
#pragma once
// A stand-in for the window layer that records each operation and answers as scripted, and an
// application handle over it that runs tasks at once, or leaves them unanswered after a number
// of them (a main thread that has stopped answering).

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/app_handle.hpp"

namespace nuvex::test {

using platform::Done;
using platform::Outcome;

class ScriptedOps final : public platform::WindowOps {
 public:
  // One entry per attempt, failed ones included, in call order: "show toast", or with a detail
  // "set_position mini 12,34".
  std::vector<std::string> calls;
  // Creating and closing leave this set alone. A label missing here gets "no window" from every
  // logged operation, so a test edits the set itself.
  std::set<std::string, std::less<>> windows = {"main", "toast", "mini"};
  std::set<std::string, std::less<>> visible;
  bool main_in_front = false;
  // Empty means the query succeeds and finds no monitor, which differs from a "primary_monitor"
  // entry in `failing`.
  std::optional<platform::MonitorInfo> monitor = platform::MonitorInfo{{1920, 1080}, 1.0, {}};
  double scale = 1.0;
  std::map<std::string, platform::PhysicalPosition, std::less<>> positions;
  // Operations named here fail with their text ("show", "evaluate", "is_visible", …).
  std::map<std::string, std::string, std::less<>> failing;
  std::string last_script;

  Outcome<Done> create_window(const platform::WindowConfig& c) override { return act("create", c.label); }
  [[nodiscard]] bool has_window(std::string_view label) const override { return windows.count(label) != 0; }
  Outcome<Done> show(std::string_view l) override {
    // The model follows the answer: a scripted failure leaves `visible` as it was.
    auto r = act("show", l);
    if (r) visible.insert(std::string(l));
    return r;
  }
  Outcome<Done> hide(std::string_view l) override {
    auto r = act("hide", l);
    if (r) visible.erase(std::string(l));
    return r;
  }
  Outcome<Done> unminimize(std::string_view l) override { return act("unminimize", l); }
  Outcome<Done> set_focus(std::string_view l) override { return act("set_focus", l); }
  Outcome<bool> is_visible(std::string_view l) override {
    return answer<bool>("is_visible", l, visible.count(l) != 0);
  }
  Outcome<bool> is_foreground(std::string_view l) override {
    return answer<bool>("is_foreground", l, l == "main" && main_in_front);
  }
  Outcome<platform::PhysicalPosition> outer_position(std::string_view l) override {
    return answer<platform::PhysicalPosition>("outer_position", l, position_of(l));
  }
  Outcome<platform::PhysicalSize> outer_size(std::string_view l) override {
    return answer<platform::PhysicalSize>("outer_size", l, {380, 96});
  }
  Outcome<double> scale_factor(std::string_view l) override {
    return answer<double>("scale_factor", l, scale);
  }
  Outcome<std::optional<platform::MonitorInfo>> primary_monitor(std::string_view l) override {
    return answer<std::optional<platform::MonitorInfo>>("primary_monitor", l, monitor);
  }
  Outcome<Done> set_position(std::string_view l, platform::PhysicalPosition p) override {
    // The position becomes part of the log entry, and the stored one changes only on success.
    auto r = act("set_position", l, " " + std::to_string(p.x) + "," + std::to_string(p.y));
    if (r) positions[std::string(l)] = p;
    return r;
  }
  Outcome<Done> set_always_on_top(std::string_view l, bool on) override {
    return act("set_always_on_top", l, on ? " true" : " false");
  }
  Outcome<Done> set_ignore_cursor_events(std::string_view l, bool ignore) override {
    // Logged as "click_through", so that is also the key to use in `failing`.
    return act("click_through", l, ignore ? " true" : " false");
  }
  Outcome<Done> close(std::string_view l) override { return act("close", l); }
  Outcome<Done> evaluate_script(std::string_view l, std::string script) override {
    // Kept before the outcome is known, so a script whose evaluation fails can still be read.
    last_script = script;
    return act("evaluate", l);
  }

 private:
  platform::PhysicalPosition position_of(std::string_view l) const {
    auto it = positions.find(l);
    return it == positions.end() ? platform::PhysicalPosition{} : it->second;
  }
  template <class T>
  Outcome<T> answer(const std::string& what, std::string_view label, T value,
                    const std::string& detail = {}) {
    // The order matters: log, then missing window, then scripted failure. A missing window
    // therefore hides a scripted text for the same operation.
    calls.push_back(what + " " + std::string(label) + detail);
    if (!has_window(label)) return Outcome<T>::failure("no window");
    if (auto f = failing.find(what); f != failing.end()) return Outcome<T>::failure(f->second);
    return Outcome<T>(std::move(value));
  }
  Outcome<Done> act(const std::string& what, std::string_view label, const std::string& detail = {}) {
    return answer<Done>(what, label, Done{}, detail);
  }
};

class ScriptedHandle final : public platform::AppHandle {
 public:
  ScriptedOps ops;
  // Tasks answered before the main thread stops answering; none: every task.
  std::optional<int> answers;
  // Counts unanswered tasks too.
  int posted = 0;
  // Runs once, before the next task: work of another thread that reaches the main thread first.
  std::function<void()> before_next;

  bool post(std::function<void(platform::WindowOps&)> task) override {
    ++posted;
    // The exchange empties the field before the call, so a hook that itself posts does not start
    // again. Such a post also uses up one of `answers` first.
    if (before_next) std::exchange(before_next, nullptr)();
    // With `answers` at 2, two tasks run and bring it to 0; the third is stored, and the caller is
    // still told it was posted.
    if (answers && *answers <= 0) {
      unanswered_.push_back(std::move(task));  // never run
      return true;
    }
    if (answers) --*answers;
    task(ops);
    return true;
  }
  [[nodiscard]] bool on_main_thread() const override { return false; }
  bool request_exit(int) override { return true; }
  void show_message_dialog(platform::MessageDialog, std::function<void(bool)> done) override { done(false); }

 protected:
  // Goes straight to the ops: neither `posted`, `answers` nor `before_next` takes part.
  void run_here(const std::function<void(platform::WindowOps&)>& task) override { task(ops); }

 private:
  // Storing the tasks keeps what they captured alive as long as the handle.
  std::vector<std::function<void(platform::WindowOps&)>> unanswered_;
};

}  // namespace nuvex::test
