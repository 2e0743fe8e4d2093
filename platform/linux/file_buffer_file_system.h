#pragma once

// What a file's file system, known by its statfs type, tells the file
// buffer: whether its holes can be trusted, and how its pages may be
// touched.

// Whether the file system keeps its files' holes itself, in the kernel, so
// that a seek for one never names bytes that hold data. A file system
// served by a program (FUSE) or by another machine may answer anything,
// and the scan would take the data it hides for zeros: only the ones
// listed are trusted, never an unknown one.
[[nodiscard]] bool KeepsHolesInTheKernel(unsigned long fileSystem);

// Whether copies on the file system may share extents (a clone, a
// reflink), and its map tells truly which ones they share.
[[nodiscard]] bool SharesExtents(unsigned long fileSystem);

// Whether a page found clean, neither dirty nor being written back, is
// where the file's map says: the file system records where a write went
// before it marks the page written. btrfs records it afterwards, from a
// queue, so there only a map taken once that queue is done can be trusted.
[[nodiscard]] bool MapsWritesBeforeTheirPagesAreClean(unsigned long fileSystem);

// How FileRead may fill a buffer from a file of such a file system.
enum class FileMapping {
    // Mapped whole: touching a hole reads zeros and takes no memory that
    // is not given back.
    Whole,
    // Only the runs that hold data are mapped; the holes stay memory of the
    // buffer's own, untouched, which reads as zeros, or are read where they
    // cannot be trusted. A fault on a hole of such a file may allocate a
    // page for the file, which a read of it does not.
    DataOnly,
    // Read, never mapped: the file system tells of no holes, and a fault on
    // one takes a page from a pool shared with other programs.
    None,
};

[[nodiscard]] FileMapping FileMappingFor(unsigned long fileSystem, bool sparse);
