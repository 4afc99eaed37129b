# Every dependency comes from an installed package; nothing is downloaded at configure time.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU 70 REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Debian builds cpp-httplib as a shared library (with TLS, zlib and brotli); its flags come with it.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Argon2id (the reference implementation): OpenSSL 3.0 has none.
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
find_package(SQLite3 REQUIRED)
# The passphrase strength estimate (its dictionaries built in): Debian ships no pkg-config file.
find_path(ZXCVBN_INCLUDE_DIR zxcvbn.h REQUIRED)
find_library(ZXCVBN_LIBRARY zxcvbn REQUIRED)
add_library(Zxcvbn::Zxcvbn UNKNOWN IMPORTED)
set_target_properties(Zxcvbn::Zxcvbn PROPERTIES IMPORTED_LOCATION "${ZXCVBN_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${ZXCVBN_INCLUDE_DIR}")

if(VANTOREL_WITH_MLX)
  if(NOT EXISTS "${VANTOREL_PYTHON}")
    message(FATAL_ERROR "MLX: ${VANTOREL_PYTHON} not found; run scripts/install.sh first")
  endif()
  execute_process(COMMAND "${VANTOREL_PYTHON}" -m mlx --cmake-dir
                  OUTPUT_VARIABLE _mlx_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _mlx_rc)
  if(NOT _mlx_rc EQUAL 0)
    message(FATAL_ERROR "MLX: `${VANTOREL_PYTHON} -m mlx --cmake-dir` failed; run scripts/install.sh")
  endif()
  list(APPEND CMAKE_PREFIX_PATH "${_mlx_dir}")
  find_package(MLX CONFIG REQUIRED)
endif()

# MLX's CPU package carries the reference BLAS. Every program linking the runtime links
# OpenBLAS (the pthread build) directly, so the dynamic linker finds its cblas_sgemm before the
# one MLX's own dependency offers, and MLX's float matrix products run optimised kernels.
set(_openblas_dir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-pthread")
find_library(VANTOREL_OPENBLAS_LIBRARY NAMES openblas PATHS "${_openblas_dir}" NO_DEFAULT_PATH)
find_path(VANTOREL_OPENBLAS_INCLUDE_DIR cblas.h
          PATHS "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-pthread" NO_DEFAULT_PATH)
if(NOT VANTOREL_OPENBLAS_LIBRARY OR NOT VANTOREL_OPENBLAS_INCLUDE_DIR)
  message(FATAL_ERROR "OpenBLAS (pthread) not found; run scripts/install.sh")
endif()
add_library(vantorel_openblas SHARED IMPORTED)
set_target_properties(vantorel_openblas PROPERTIES
  IMPORTED_LOCATION "${VANTOREL_OPENBLAS_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VANTOREL_OPENBLAS_INCLUDE_DIR}")
# Kept as a direct dependency even where the linker drops unreferenced libraries: no code of a
# program need call it for MLX's products to take it.
set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED
    "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED_SUPPORTED TRUE)

# Tests that compare with a Python reference package (an oracle of the test environment only)
# run it through the project's virtual environment.
# The checkout's own paths live in one object (vantorel_test_env.h says why); sqlite_vector's
# module is built into the build's lib folder.
add_library(vantorel_test_env_paths STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_env/vantorel_test_env.cpp)
target_compile_definitions(vantorel_test_env_paths PRIVATE
  VANTOREL_PATH_PYTHON="${VANTOREL_PYTHON}"
  VANTOREL_PATH_SOURCE="${PROJECT_SOURCE_DIR}"
  VANTOREL_PATH_BINARY="${PROJECT_BINARY_DIR}")
add_library(vantorel_test_env INTERFACE)
target_include_directories(vantorel_test_env INTERFACE ${PROJECT_SOURCE_DIR}/tests/support/test_env)
target_compile_options(vantorel_test_env INTERFACE "SHELL:-include vantorel_test_env.h")
target_link_libraries(vantorel_test_env INTERFACE vantorel_test_env_paths)

# The application: Qt 6 (Debian's 6.4) with Qt Quick; Qt Test for the UI tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick Test DBus Network)
