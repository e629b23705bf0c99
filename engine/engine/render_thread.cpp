// The render thread "tso.render": applies what the rings bring, one turn at a time, and sleeps on
// the wake counter when a turn found nothing to do. In 'render' mode it is the message thread too.
#include <exception>
#include <future>

#include "engine/core/log.h"
#include "engine/core/thread_names.h"
#include "engine/engine/engine_impl.h"
#include "engine/export/synth_session.h"

namespace tessaro::audio_engine::engine {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

void Engine::Impl::renderLoop() {
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  core::setThreadName("tso.render", "render", {}, core::trace::ThreadKind::Render);
  if (options_.messageThread != kMessageThreadCaller) markMessageThread();
  for (;;) {
    const std::uint64_t wake = renderWake_.load();
    if (renderQuit_.load() != 0) {
      renderSession_.reset();
      return;
    }
    bool worked = false;
    while (std::optional<RenderCommand> command = renderCommands_.pop()) {
      worked = true;
      try {
        runRenderCommand(*command);
      } catch (const std::exception& error) {
        core::log(core::LogLevel::error, std::string("render thread: ") + error.what());
      } catch (...) {
        core::log(core::LogLevel::error, "render thread: an unknown error");
      }
    }
    if (!worked) renderWake_.wait(wake);
  }
}

void Engine::Impl::runRenderCommand(RenderCommand& command) {
  std::visit(Overloaded{
                 [this](detail::StartRender& start) {
                   endRender();
                   renderSession_ = std::move(start.session);
                   renderKind_ = start.kind;
                 },
                 [this](detail::Fence& fence) { acknowledge(fence.id); },
                 [this](detail::Sync& sync) {
                   if (renderSession_ && renderKind_ == 0 && options_.live.syncHook) options_.live.syncHook();
                   if (renderSession_) renderSession_->controller().flushPending();
                   acknowledge(sync.id);
                 },
                 [this](detail::EndLive& end) {
                   if (renderSession_ && renderKind_ == 0 && options_.live.syncHook) options_.live.syncHook();
                   if (renderSession_) renderSession_->controller().halt();
                   endRender();
                   acknowledge(end.id);
                 },
                 [this](detail::StopRender& stop) {
                   if (renderSession_ && renderKind_ == 0 && options_.live.syncHook) options_.live.syncHook();
                   if (renderSession_) renderSession_->controller().halt();
                   endRender();
                   acknowledge(stop.id);
                 },
                 // A task already run or without a state is a future error.
                 [](detail::Task& task) { task.task(); },
                 // Without a render the other kinds have nothing to act on.
                 [](auto&) {},
             },
             command);
}

void Engine::Impl::endRender() {
  if (!renderSession_) return;
  // A session still held (never retired) goes when the lock is released.
  std::unique_ptr<exporter::SynthSession> earlier;
  {
    std::lock_guard<std::mutex> lock(retireMutex_);
    earlier = std::move(currentPlay_);
    currentPlay_ = std::move(renderSession_);
  }
}

void Engine::Impl::postRender(RenderCommand command) {
  renderCommands_.push(std::move(command), [this] { wakeRender(); });
  wakeRender();
}

void Engine::Impl::wakeRender() {
  renderWake_.fetch_add(1);
  renderWake_.notify_one();
}

}  // namespace tessaro::audio_engine::engine
