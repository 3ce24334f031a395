#ifndef QZ_MODEL_QZMODEL_H
#define QZ_MODEL_QZMODEL_H

#include <chrono>
#include <mutex>

namespace qz {

// A cached copy of server state: fresh for one period after its last update,
// dirty afterwards. The recursive mutex also guards the derived object's state.
class Model {
public:
    using Clock = std::chrono::steady_clock;

    explicit Model(std::chrono::seconds period);
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    virtual ~Model();

    virtual void setUpdatePeriod(std::chrono::seconds period);
    // True once more than one period has passed since the last update.
    virtual bool dirty() const;
    // Stamps the last update; without force only when dirty() says so.
    // Every derived class refreshes its own state, through refresh() or
    // before it calls this.
    virtual void update(bool force) = 0;

protected:
    // dirty() as seen at the given instant.
    bool dirtyAt(Clock::time_point now) const;
    Clock::time_point lastUpdate() const;

    // The result of read() under the mutex: a view of the derived state that
    // no update changes halfway.
    template <class Read> auto locked(Read&& read) const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return read();
    }
    // The one update mechanism: when forced or dirty, reread() replaces the
    // derived state and the update is stamped, all under the mutex. Nothing
    // is read while the model is fresh; a reread that throws stamps nothing.
    template <class Reread> void refresh(bool force, Reread&& reread)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!force && !dirty())
            return;
        reread();
        lastUpdate_ = Clock::now();
    }

private:
    std::chrono::seconds period_;
    Clock::time_point lastUpdate_{}; // the clock's epoch: dirty until stamped

protected:
    mutable std::recursive_mutex mutex_;
};

} // namespace qz

#endif
