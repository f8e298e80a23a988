// Which client connections are open: admits new ones within the limits (in
// total and per client address), lets a bounded number more be told they
// are over them, and reaches every open one when the server shuts down.
// A trusted proxy's connection carries many clients' requests: its clients
// are counted per request instead, in the same count as those that connect
// themselves. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_CONNECTION_TRACKER_H_
#define TOOLS_AFFILIATE_SERVE_CONNECTION_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace affiliate::serve {

// A connection as the tracker sees it: something to ask to finish.
class Drainable {
 public:
  virtual ~Drainable() = default;
  // Finish the response under way, if any, then close. Called from any thread.
  virtual void Drain() = 0;
};

class ConnectionTracker {
 public:
  // A connection's place within the limits, given back when it is destroyed.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(ConnectionTracker* tracker, uint64_t number, std::string address, bool refusal)
        : tracker_(tracker), number_(number), address_(std::move(address)), refusal_(refusal) {}
    ~Ticket();
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    uint64_t number() const { return number_; }
    bool valid() const { return tracker_ != nullptr; }
    // The connection is over a limit, and only to be told so.
    bool refusal() const { return refusal_; }

   private:
    void Release();

    ConnectionTracker* tracker_ = nullptr;
    uint64_t number_ = 0;
    std::string address_;
    bool refusal_ = false;
  };

  // A request's place within the per-client limit, given back when it is
  // destroyed (as its response ends).
  class ClientSlot {
   public:
    ClientSlot() = default;
    ClientSlot(ConnectionTracker* tracker, std::string address)
        : tracker_(tracker), address_(std::move(address)) {}
    ~ClientSlot();
    ClientSlot(ClientSlot&& other) noexcept;
    ClientSlot& operator=(ClientSlot&& other) noexcept;
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

    bool valid() const { return tracker_ != nullptr; }

   private:
    ConnectionTracker* tracker_ = nullptr;
    std::string address_;
  };

  // A ticket to serve the connection within the limits; past them, a
  // refusal while fewer than `max_refusals` are under way, so that refused
  // connections are bounded too; an invalid ticket beyond that (and while
  // draining): the connection is closed unanswered. An empty `address`
  // (a trusted proxy's connection) counts in the total only.
  Ticket Admit(const std::string& address, size_t max_total, size_t max_per_address,
               size_t max_refusals);
  // A slot for one request of `client`, named by a trusted proxy; invalid
  // when the client has `max_per_address` connections or requests already.
  ClientSlot Claim(const std::string& client, size_t max_per_address);
  void Register(uint64_t number, std::weak_ptr<Drainable> connection);

  // Asks every open connection to finish; `on_empty` runs (on whichever
  // thread closes the last one, or at once) when none is left open.
  void DrainAll(std::function<void()> on_empty);
  // Forgets `on_empty`, which must not outlive what it calls: connections
  // that close after this (as the event loop that holds them is destroyed)
  // call nothing.
  void StopWaiting();

  size_t open() const;

 private:
  void Release(uint64_t number, const std::string& address, bool refusal);
  void ReleaseAddress(const std::string& address);  // under mutex_
  void ReleaseSlot(const std::string& address);

  mutable std::mutex mutex_;
  uint64_t next_number_ = 1;
  std::unordered_map<std::string, size_t> per_address_;
  std::unordered_map<uint64_t, std::weak_ptr<Drainable>> open_;
  size_t total_ = 0;
  size_t refusals_ = 0;
  bool draining_ = false;
  std::function<void()> on_empty_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_CONNECTION_TRACKER_H_
