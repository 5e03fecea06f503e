// Templates shared by the files that implement QuernSocket; not part of its interface.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "socket/quern_socket.h"

namespace quern {

inline constexpr const char* kUnknownInterface =
    "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.";

// Fills the caller's error out-place, when there is one, and reports failure.
inline bool fail(QuernSocket::ErrorOut out, QuernSocketError error) {
  if (out) *out = std::move(error);
  return false;
}

// The family of a socket address held as bytes (at least a sockaddr's header).
inline sa_family_t familyOf(const Bytes& address) {
  sa_family_t family;
  std::memcpy(&family, address.data() + offsetof(sockaddr, sa_family), sizeof family);
  return family;
}

template <typename F>
auto QuernSocket::onSocketQueueSync(F&& f) const -> decltype(f()) {
  using Result = decltype(f());
  if (isOnSocketQueue()) return f();
  if constexpr (std::is_void_v<Result>) {
    socketQueue_->sync([&f] { f(); });
  } else {
    std::optional<Result> result;
    socketQueue_->sync([&f, &result] { result.emplace(f()); });
    return std::move(*result);
  }
}

template <typename F>
void QuernSocket::alwaysAsync(F&& f) {
  socketQueue_->async([self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    QuernSocketPtr socket = std::move(self);
    f(*socket);
  });
}

// The delivery holds the delegate and the socket for its own duration and lets go of both inside
// the task, so that a last reference never drops while the queue is between tasks.
template <typename F>
void QuernSocket::notify(QuernSocketDelegate::Op op, F&& call) {
  DelegatePtr delegate = delegate_.lock();
  if (!delegateQueue_ || !delegate || !delegate->implements(op)) return;
  delegateQueue_->async([delegate = std::move(delegate), sock = selfForDelegate(),
                         call = std::forward<F>(call)]() mutable {
    DelegatePtr d = std::move(delegate);
    QuernSocketPtr s = std::move(sock);
    call(*d, s);
  });
}

// Sources release themselves from their cancel handler (after `onCancel`), so a source dropped by
// the socket lives until the dispatch layer is done with it.
template <typename S, typename F>
void releaseOnCancel(const std::shared_ptr<S>& source, F onCancel) {
  auto self = std::make_shared<std::shared_ptr<S>>(source);
  source->setCancelHandler([self, onCancel = std::move(onCancel)]() mutable {
    onCancel();
    self->reset();
  });
}

// As releaseOnCancel, and when the dispatch layer cancelled `source` itself because it could not
// watch the descriptor (no descriptor or memory left for it), the socket closes with that error:
// without its source it would wait for events that never come.
template <typename S, typename F>
void QuernSocket::releaseOnCancelOrClose(const std::shared_ptr<S>& source, F onCancel) {
  std::weak_ptr<QuernSocket> weak = weak_from_this();
  dispatch::Source* watched = source.get();  // alive while its cancel handler runs
  releaseOnCancel(source, [weak, watched, onCancel = std::move(onCancel)]() mutable {
    onCancel();
    const int failure = watched->failure();
    if (failure == 0) return;
    if (QuernSocketPtr s = weak.lock())
      s->closeWithError(
          QuernSocketError::errnoErrorWithReason(failure, "Error in epoll_ctl() function"));
  });
}

}  // namespace quern
