#pragma once
// A small observable value: the window's text variables (status, device,
// package path, e-mail, …). Every set() notifies, even with an equal value,
// so widgets and the sidebar follow each write. Window thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace observable {

template <class T>
class Value {
public:
    using Listener = std::function<void(const T&)>;

    Value() = default;
    explicit Value(T initial) : value_(std::move(initial)) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    const T& get() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // Copy first: a listener may subscribe or unsubscribe while we notify.
        auto listeners = listeners_;
        for (auto& [id, listener] : listeners) listener(value_);
    }

    std::size_t subscribe(Listener listener) {
        listeners_.emplace(++last_id_, std::move(listener));
        return last_id_;
    }
    void unsubscribe(std::size_t id) { listeners_.erase(id); }

private:
    T value_{};
    std::map<std::size_t, Listener> listeners_;
    std::size_t last_id_ = 0;
};

}  // namespace observable
