#ifndef QZ_EXPORT_H
#define QZ_EXPORT_H

/* Marks a symbol that leaves libqz.so; everything else is hidden. */
#define QZ_EXPORT __attribute__((visibility("default")))

#endif
