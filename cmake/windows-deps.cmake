# The libraries of the Windows build, from the folder scripts/windows-deps.sh fills: Boost and
# nlohmann/json headers (links to Debian's), Boost.URL, OpenSSL, the picture libraries and libvpx
# built for the target; zlib from Debian's mingw-w64 package.
set(dep "${KAVRO_WINDOWS_DEPS}")
if(NOT EXISTS "${dep}/lib/libboost_url.a" OR NOT EXISTS "${dep}/openssl/lib/libssl.a"
   OR NOT EXISTS "${dep}/pictures/lib/libdeflate.a" OR NOT EXISTS "${dep}/video/lib/libvpx.a")
  message(FATAL_ERROR "Windows libraries missing in ${dep}: run scripts/windows-deps.sh")
endif()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE "${dep}/include")
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_library(Boost::url STATIC IMPORTED)
set_target_properties(Boost::url PROPERTIES IMPORTED_LOCATION "${dep}/lib/libboost_url.a"
                                            INTERFACE_LINK_LIBRARIES Boost::headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${dep}/include")
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${dep}/openssl/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${dep}/openssl/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${dep}/openssl/lib/libssl.a"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
foreach(library yuv turbojpeg deflate)
  add_library(Kavro::${library} STATIC IMPORTED)
  set_target_properties(Kavro::${library} PROPERTIES IMPORTED_LOCATION "${dep}/pictures/lib/lib${library}.a"
                                                     INTERFACE_INCLUDE_DIRECTORIES "${dep}/pictures/include")
endforeach()
add_library(Kavro::vpx STATIC IMPORTED)
set_target_properties(Kavro::vpx PROPERTIES IMPORTED_LOCATION "${dep}/video/lib/libvpx.a"
                                            INTERFACE_INCLUDE_DIRECTORIES "${dep}/video/include")
# zlib: Debian's mingw-w64 build (libz-mingw-w64-dev), static.
add_library(Kavro::z STATIC IMPORTED)
set_target_properties(Kavro::z PROPERTIES IMPORTED_LOCATION "/usr/x86_64-w64-mingw32/lib/libz.a")
find_package(Threads REQUIRED)
# Asio's sockets, and the big object files of coroutine-heavy translation units.
add_compile_options(-Wa,-mbig-obj)
link_libraries(ws2_32 mswsock)
add_link_options(-static)
unset(dep)
