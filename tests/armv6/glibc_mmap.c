/* Preloaded into the Pds of the ARMv6 test root, which run on musl: the
   externals are built against glibc, whose 32-bit mmap takes a 32-bit file
   offset, where musl's takes a 64-bit one (from another stack slot, so a
   mapping would fail at random).  This mmap takes glibc's arguments and
   passes them on to the 64-bit one, which musl's loader gives the name
   mmap64 too.  Pd itself maps nothing. */

void *mmap64(void *at, unsigned long bytes, int prot, int flags, int fd, long long offset);

__attribute__((visibility("default")))
void *mmap(void *at, unsigned long bytes, int prot, int flags, int fd, long offset)
{
    return mmap64(at, bytes, prot, flags, fd, offset);
}
