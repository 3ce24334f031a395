/*
 * Answers how old a cached model is: every access to the period and the stamp takes the mutex, and
 * update() rereads nothing, it only stamps through refresh().
 */
#include "model/qzModel.h"

namespace qz {

using Lock = std::lock_guard<std::recursive_mutex>;

Model::Model(std::chrono::seconds period) : period_(period) {}

Model::~Model() = default;

void Model::setUpdatePeriod(std::chrono::seconds period)
{
    Lock lock(mutex_);
    period_ = period;
}

bool Model::dirty() const
{
    return dirtyAt(Clock::now());
}

bool Model::dirtyAt(Clock::time_point now) const
{
    Lock lock(mutex_);
    // With a period of 1 s, an age of 1000000000 ns is still fresh.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastUpdate_);
    return std::chrono::nanoseconds(period_) < elapsed;
}

Model::Clock::time_point Model::lastUpdate() const
{
    Lock lock(mutex_);
    return lastUpdate_;
}

void Model::update(bool force)
{
    refresh(force, [] {});
}

} // namespace qz
