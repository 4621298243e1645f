# The hardening a distribution builds its packages with (what Debian's
# dpkg-buildflags gives with hardening=+all), for every native build, not
# only the package's: tarvfw often runs as root and parses files and device
# answers from outside. Stack protector, stack-clash protection, control-flow
# protection, position-independent executables, read-only relocations bound
# at start-up, fortified libc calls and format-string checks.
#
# The Windows build keeps what its linker gives by default (ASLR with
# high-entropy addresses, NX); the Windows package test checks both.
if(WIN32)
  return()
endif()
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TARV_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(-Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# Fortified calls need optimisation (glibc warns without it), and a sanitizer
# checks those calls itself, better: not in Debug, sanitizer or fuzz builds.
# A compiler that defines the macro itself is overruled, not contradicted.
if(NOT TARV_SANITIZE AND NOT TARV_BUILD_FUZZERS)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
