#include "transport/qztp.h"

#include <memory>
#include <mutex>

#include "log/mlog.h"

namespace qztp {

namespace {

// A literal: the initializer may be destroyed after other statics at exit.
constexpr char MODULE[] = "QZTP";

std::mutex initLock;
std::unique_ptr<Initializer> initer;

} // namespace

Initializer::Initializer()
{
    mlog::Write(MODULE, mlog::DEBUG, "Initialize");
}

Initializer::~Initializer()
{
    try {
        mlog::Write(MODULE, mlog::DEBUG, "Cleanup");
    } catch (...) {
        // A destructor runs at exit too; a logger's exception must not end the process.
    }
}

void Init()
{
    std::lock_guard lock(initLock);
    if (!initer)
        initer = std::make_unique<Initializer>();
}

void Cleanup()
{
    std::lock_guard lock(initLock);
    initer.reset();
}

} // namespace qztp
