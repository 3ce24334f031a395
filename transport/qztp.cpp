#include "transport/qztp.h"

#include <memory>
#include <mutex>

#include "log/mlog.h"

namespace qztp {

namespace {

// A literal: the initializer may be destroyed after other statics at exit.
constexpr char MODULE[] = "QZTP";

// Both are never destroyed, like the call registry: other threads may still
// be connecting while the process ends, and a connect must find them whole
// however far the end has got. The mutex is constant-initialised and trivially
// destructible; the initializer itself goes only through Cleanup.
constinit std::mutex initLock;

std::unique_ptr<Initializer>& initer()
{
    static auto* const s_initer = new std::unique_ptr<Initializer>;
    return *s_initer;
}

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
    std::unique_ptr<Initializer>& current = initer();
    if (!current)
        current = std::make_unique<Initializer>();
}

void Cleanup()
{
    std::lock_guard lock(initLock);
    initer().reset();
}

} // namespace qztp
