// mapped-pass FIRST SECOND: one memcmp pass over both files mapped whole,
// and nothing else. The benchmark's lower bound for a comparison of cached
// files; exits 0 when they are equal, 1 when not, 2 on failure.

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const void* MapWhole(const char* path, off_t& size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return nullptr;
    size = status.st_size;
    void* bytes = size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    close(fd);
    return bytes == MAP_FAILED ? nullptr : bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    off_t firstSize = 0;
    off_t secondSize = 0;
    const void* first = MapWhole(argv[1], firstSize);
    const void* second = MapWhole(argv[2], secondSize);
    if (first == nullptr || second == nullptr)
        return 2;
    off_t common = firstSize < secondSize ? firstSize : secondSize;
    bool equal = std::memcmp(first, second, static_cast<size_t>(common)) == 0 && firstSize == secondSize;
    return equal ? 0 : 1;
}
