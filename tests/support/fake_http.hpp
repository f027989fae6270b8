// An HTTP client for tests of the back ends without a network: it records every request and
// answers each with the next scripted result (a 200 "{}" when the script is empty).
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "net/http/client.hpp"

namespace kelm::test {

class FakeHttpClient final : public net::http::Client {
  public:
    using Outcome = Result<net::http::Response, std::string>;

    void push(Outcome outcome) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(outcome));
    }
    void push_answer(std::uint16_t status, std::string body,
                     std::string content_type = "application/json") {
        net::http::Response r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(content_type);
        push(std::move(r));
    }
    std::vector<net::http::Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    Outcome post(const net::http::Request& request) const override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (script_.empty()) {
            net::http::Response r;
            r.status = 200;
            r.body = "{}";
            return r;
        }
        Outcome next = std::move(script_.front());
        script_.pop_front();
        return next;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::deque<Outcome> script_;
    mutable std::vector<net::http::Request> requests_;
};

}  // namespace kelm::test
