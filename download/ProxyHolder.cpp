/*
 * Keeps the download's current ProxyManager and last cookie value behind one mutex. init and renew
 * both build a fresh manager through makeManager, then swap it in and clear the cookie under the
 * lock. makeManager copies the settings source under the lock and creates and initialises the
 * manager outside it. getProxyManager hands out a shared pointer, so a replaced or released
 * manager lives on for requests that still hold it.
 */
#include "download/ProxyHolder.h"

bool ProxyHolder::init(DLEPreferences* preferences, DLEErrorInfo* error) {
    if (preferences == nullptr) {
        if (error) {
            error->errorCode = -10;
            error->retryable = true;
            error->message = "Input preference is null";
        }
        return false;
    }
    preferences_ = preferences;
    // The manager is built before this lock is taken because makeManager locks mutex_ itself, and
    // std::mutex is not recursive.
    std::shared_ptr<ProxyManager> manager = makeManager();
    std::lock_guard<std::mutex> lock(mutex_);
    lastCookie_.clear();
    manager_ = std::move(manager);
    return true;
}

bool ProxyHolder::renew() {
    std::shared_ptr<ProxyManager> manager = makeManager();
    std::lock_guard<std::mutex> lock(mutex_);
    lastCookie_.clear();
    manager_ = std::move(manager);
    return true;
}

std::shared_ptr<ProxyManager> ProxyHolder::getProxyManager() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return manager_;
}

bool ProxyHolder::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    manager_.reset();
    return true;
}

void ProxyHolder::setLastCookie(const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastCookie_ = value;
}

std::string ProxyHolder::getLastCookie() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCookie_;
}

void ProxyHolder::setProxySource(ProxyManager::Source source) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
}

std::shared_ptr<ProxyManager> ProxyHolder::makeManager() const {
    ProxyManager::Source source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = source_;
    }
    auto manager = std::make_shared<ProxyManager>(std::move(source));
    manager->init();
    return manager;
}
