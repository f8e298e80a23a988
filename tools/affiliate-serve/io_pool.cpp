/*
 * Runs a fixed set of io_contexts, one thread each, until Stop makes every run() return and Run
 * joins the threads.
 */
#include "tools/affiliate-serve/io_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace affiliate::serve {

namespace {

void RunContext(boost::asio::io_context& context, const IoPool::FailureReport& report) {
  // An exception leaves run() without stopping the context, so calling it again goes on with the
  // handlers still queued.
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& failure) {
      report(failure.what());
    } catch (...) {
      report("an exception of unknown type");
    }
  }
}

}  // namespace

IoPool::IoPool(unsigned threads) {
  // At least one context, as first() and Run use the front one unasked.
  for (unsigned i = 0; i < std::max(1U, threads); ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // Runs until stopped, even while it has no connection.
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

boost::asio::io_context& IoPool::next() {
  boost::asio::io_context& context = *contexts_[next_];
  next_ = (next_ + 1) % contexts_.size();
  return context;
}

void IoPool::Run(const FailureReport& report) {
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    // Holding `report` by reference works because Run joins every thread before it returns.
    // Several threads may call it at once.
    threads.emplace_back([context = contexts_[i].get(), &report] { RunContext(*context, report); });
  }
  RunContext(*contexts_.front(), report);
  for (std::thread& thread : threads) thread.join();
}

void IoPool::Stop() {
  for (const std::unique_ptr<boost::asio::io_context>& context : contexts_) context->stop();
}

}  // namespace affiliate::serve
