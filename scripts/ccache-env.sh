# Sourced by the build scripts. The compiler cache keys a compilation by its command line and
# its files; with the checkout as base folder the paths inside it count as relative ones, and
# without the working folder in the key (hash_dir off; the debug information then names the
# folder of whichever checkout compiled first), so a clean clone elsewhere, such as the one CI
# builds in, hits what this checkout's builds left in the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
