# Sourced by the build scripts. The compiler cache keys a compilation by its command line and
# its files; with the checkout as base folder the paths inside it count as relative ones, and
# without the working folder in the key (hash_dir off; the debug information then names the
# folder of whichever checkout compiled first), so a clean clone elsewhere, such as the one CI
# builds in, hits what this checkout's builds left in the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# A hit still hashes every file the compilation read; the test files read the test framework's
# precompiled header (over 100 MB), about a second each time. With the inode cache a file is hashed
# once until it changes.
export CCACHE_INODECACHE=1
