#include "platform/Notifications.h"

namespace belvix {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    entries_.push_back({token, name, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name, const Payload& payload) {
    // Observers are called outside the lock so that one may add or remove
    // observers, or post again, without deadlock.
    std::vector<Observer> targets;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.name == name) targets.push_back(e.observer);
    }
    for (const Observer& observer : targets) observer(payload);
}

}  // namespace belvix
