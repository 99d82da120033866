# Finds every library the SDK links and exposes each as one kvsdk:: target.
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(PkgConfig REQUIRED)

# Only the four OpenCV modules are installed (the full libopencv-dev carries the CMake
# package but pulls in every module), so they are located directly.
find_path(KVSDK_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(kvsdk::opencv INTERFACE IMPORTED)
target_include_directories(kvsdk::opencv SYSTEM INTERFACE ${KVSDK_OPENCV_INCLUDE_DIR})
foreach(module calib3d imgcodecs imgproc core)
  find_library(KVSDK_OPENCV_${module} opencv_${module} REQUIRED)
  target_link_libraries(kvsdk::opencv INTERFACE ${KVSDK_OPENCV_${module}})
endforeach()

# ncnn is built by tools/setup.sh into a versioned cache outside the repository.
set(KVSDK_NCNN_VERSION "1.0.20250503")
if(DEFINED ENV{KVSDK_CACHE})
  set(_kvsdk_cache "$ENV{KVSDK_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_kvsdk_cache "$ENV{XDG_CACHE_HOME}/kvsdk")
else()
  set(_kvsdk_cache "$ENV{HOME}/.cache/kvsdk")
endif()
find_package(ncnn REQUIRED CONFIG PATHS "${_kvsdk_cache}/ncnn-${KVSDK_NCNN_VERSION}" NO_DEFAULT_PATH)
add_library(kvsdk::ncnn INTERFACE IMPORTED)
target_link_libraries(kvsdk::ncnn INTERFACE ncnn)

find_package(SQLite3 REQUIRED)
add_library(kvsdk::sqlite INTERFACE IMPORTED)
# Newer CMake renames the target and deprecates the old name; older CMake has only the old one.
if(TARGET SQLite3::SQLite3)
  target_link_libraries(kvsdk::sqlite INTERFACE SQLite3::SQLite3)
else()
  target_link_libraries(kvsdk::sqlite INTERFACE SQLite::SQLite3)
endif()

pkg_check_modules(PQXX REQUIRED IMPORTED_TARGET libpqxx libpq)
add_library(kvsdk::pqxx INTERFACE IMPORTED)
target_link_libraries(kvsdk::pqxx INTERFACE PkgConfig::PQXX)

find_package(OpenSSL REQUIRED)
add_library(kvsdk::openssl INTERFACE IMPORTED)
target_link_libraries(kvsdk::openssl INTERFACE OpenSSL::Crypto)

find_package(LibArchive REQUIRED)
add_library(kvsdk::archive INTERFACE IMPORTED)
target_link_libraries(kvsdk::archive INTERFACE LibArchive::LibArchive)

pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
add_library(kvsdk::uuid INTERFACE IMPORTED)
target_link_libraries(kvsdk::uuid INTERFACE PkgConfig::UUID)

find_package(spdlog REQUIRED)
add_library(kvsdk::spdlog INTERFACE IMPORTED)
target_link_libraries(kvsdk::spdlog INTERFACE spdlog::spdlog)

find_package(nlohmann_json 3 REQUIRED)
add_library(kvsdk::json INTERFACE IMPORTED)
target_link_libraries(kvsdk::json INTERFACE nlohmann_json::nlohmann_json)

set(PYBIND11_FINDPYTHON ON)
find_package(Python REQUIRED COMPONENTS Interpreter Development.Module)
if(NOT pybind11_DIR)
  execute_process(COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
                  OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
find_package(pybind11 CONFIG REQUIRED)
