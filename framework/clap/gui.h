// clapGui: an instance's editor under CLAP's gui extension: X11, embedded only.
// It owns the plug-in's EditorView while the host has a gui created, keeps the
// size it last agreed with the host, runs the editor's timers on the host's
// timer-support and, where the host offers posix-fd-support, watches the file
// descriptors the editor asks for. The editor's edits become parameter output
// events (gesture begin, value, gesture end) of the next process or flush.
//
// Threads: everything here runs on the host's main thread: the gui calls, the
// timer and fd callbacks, and the editor's calls into its context. Nothing
// locks. An editor call that makes the host destroy the gui (from inside a
// resize request, say) finishes on an editor that is still there: every entry
// holds the editor while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/clap/abi.h"
#include "framework/editor/editor.h"

namespace vexa::clap {

class clapInstance;

class clapGui : public std::enable_shared_from_this<clapGui> {
 public:
  explicit clapGui(clapInstance& instance);
  ~clapGui();
  clapGui(const clapGui&) = delete;
  clapGui& operator=(const clapGui&) = delete;

  bool isApiSupported(const char* api, bool floating) const;
  bool preferredApi(const char** api, bool* floating) const;
  bool create(const char* api, bool floating);
  void destroy();
  bool setScale(double scale);
  bool getSize(uint32_t* width, uint32_t* height) const;
  bool canResize() const;
  bool resizeHints(clap_gui_resize_hints_t* hints) const;
  bool adjustSize(uint32_t* width, uint32_t* height) const;
  bool setSize(uint32_t width, uint32_t height);
  bool setParent(const clap_window_t* window);
  bool show() const;
  bool hide() const;

  void onTimer(clap_id id);
  void onFd(int fd, clap_posix_fd_flags_t flags);

  // The editor's context bindings.
  Status requestResize(plugin::EditorSize size);
  std::expected<plugin::EditorTimerStop, Error> startTimer(int64_t intervalNs,
                                                           std::function<void()> tick);
  std::expected<plugin::EditorTimerStop, Error> watchFd(int fd, std::function<void()> ready);

 private:
  // A registration with the host, named by a serial of our own: hosts reuse
  // timer ids and descriptor numbers.
  struct timer {
    clap_id id;
    uint64_t serial;
    std::shared_ptr<std::function<void()>> tick;
  };
  struct watch {
    int fd;
    uint64_t serial;
    std::shared_ptr<std::function<void()>> ready;
  };
  void stopTimer(uint64_t serial);
  void unwatchFd(uint64_t serial);
  void stopAll();

  clapInstance& instance_;
  const clap_host_gui_t* hostGui_ = nullptr;
  const clap_host_timer_support_t* hostTimers_ = nullptr;
  const clap_host_posix_fd_support_t* hostFds_ = nullptr;

  std::shared_ptr<plugin::EditorView> view_;  // while created
  plugin::ScalableEditor* scalable_ = nullptr;
  plugin::ResizableEditor* resizable_ = nullptr;
  bool parented_ = false;
  plugin::EditorSize size_;  // as last agreed with the host
  std::vector<timer> timers_;
  std::vector<watch> watches_;
  uint64_t serial_ = 0;
};

// The function tables of the gui, timer-support and posix-fd-support extensions.
const clap_plugin_gui_t& clapGuiExtension();
const clap_plugin_timer_support_t& clapTimerExtension();
const clap_plugin_posix_fd_support_t& clapFdExtension();

}  // namespace vexa::clap
