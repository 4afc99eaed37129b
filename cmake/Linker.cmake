# Linking is most of a cached build: every test program links its own sanitized copy of the
# libraries, and GNU ld takes 15-25 s over each of them where lld takes 3-5 s. The programs are
# the same (same objects, archives and flags); only the link gets cheaper.
option(VANTOREL_LLD "Link with lld where the compiler can use it" ON)
if(VANTOREL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VANTOREL_HAVE_LLD)
  if(VANTOREL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not found (scripts/install.sh installs it): linking with the default linker")
  endif()
endif()
