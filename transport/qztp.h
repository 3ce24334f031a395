#ifndef QZ_TRANSPORT_QZTP_H
#define QZ_TRANSPORT_QZTP_H

namespace qztp {

// The transport's process-wide state; at most one exists.
class Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;
};

// Creates the initializer unless there is one; safe from any thread.
void Init();
// Destroys the initializer if there is one. The library never calls it.
void Cleanup();

} // namespace qztp

#endif
