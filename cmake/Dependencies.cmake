# The libraries under the subsystems, one target each: qm_dep_curl (libcurl),
# qm_dep_cjson (cJSON), qm_dep_zip (minizip over zlib) and qm_dep_boost_thread
# (Boost.Thread and Boost.Date_Time). OpenSSL is OpenSSL::SSL and
# OpenSSL::Crypto.
#
# Normally these are the system's shared libraries. QM_PORTABLE (the release,
# scripts/release) links static archives instead, so that the installer needs
# at run time only what every desktop has (glibc, libstdc++, the GTK 3 stack,
# OpenSSL 3): libcurl and cJSON built into QM_STATIC_PREFIX from Debian's
# sources, minizip, zlib and Boost from the system's static archives.
option(QM_PORTABLE "Link every library a default desktop lacks statically (the release)" OFF)
set(QM_STATIC_PREFIX "" CACHE PATH "Prefix holding lib/libcurl.a, lib/libcjson.a and their headers (QM_PORTABLE)")

find_package(OpenSSL 3 REQUIRED)

add_library(qm_dep_curl INTERFACE)
add_library(qm_dep_cjson INTERFACE)
add_library(qm_dep_zip INTERFACE)
add_library(qm_dep_boost_thread INTERFACE)

if(QM_PORTABLE)
  foreach(archive libcurl.a libcjson.a)
    if(NOT EXISTS "${QM_STATIC_PREFIX}/lib/${archive}")
      message(FATAL_ERROR "QM_PORTABLE: ${QM_STATIC_PREFIX}/lib/${archive} is missing (scripts/release builds it)")
    endif()
  endforeach()
  target_include_directories(qm_dep_curl SYSTEM BEFORE INTERFACE ${QM_STATIC_PREFIX}/include)
  target_compile_definitions(qm_dep_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(qm_dep_curl INTERFACE ${QM_STATIC_PREFIX}/lib/libcurl.a OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  target_include_directories(qm_dep_cjson SYSTEM BEFORE INTERFACE ${QM_STATIC_PREFIX}/include)
  target_link_libraries(qm_dep_cjson INTERFACE ${QM_STATIC_PREFIX}/lib/libcjson.a)
  find_library(QM_MINIZIP_ARCHIVE NAMES libminizip.a REQUIRED)
  find_library(QM_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
  target_link_libraries(qm_dep_zip INTERFACE ${QM_MINIZIP_ARCHIVE} ${QM_ZLIB_ARCHIVE})
  set(Boost_USE_STATIC_LIBS ON)
  # Only libraries something in the program calls are recorded as needed
  # (GTK's pkg-config list names more than the window layer uses).
  add_link_options(-Wl,--as-needed)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(qm_dep_curl INTERFACE CURL::libcurl)
  pkg_check_modules(QM_CJSON REQUIRED IMPORTED_TARGET libcjson)
  target_link_libraries(qm_dep_cjson INTERFACE PkgConfig::QM_CJSON)
  pkg_check_modules(QM_ZIP REQUIRED IMPORTED_TARGET minizip zlib)
  target_link_libraries(qm_dep_zip INTERFACE PkgConfig::QM_ZIP)
endif()

find_package(Boost 1.74 REQUIRED COMPONENTS thread date_time)
target_link_libraries(qm_dep_boost_thread INTERFACE Boost::thread Boost::date_time)
