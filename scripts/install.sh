#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent: when all is present it only checks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Distribution packages in use by the build and the tests.
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  python3 python3-venv
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libicu-dev
  # GitHub-flavoured Markdown of the chat's replies; the cmark-gfm program is the tests' oracle.
  libcmark-gfm-dev libcmark-gfm-extensions-dev cmark-gfm
  libsqlite3-dev
  locales
  libfaiss-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libturbojpeg0-dev
  ffmpeg
  libsecret-1-dev gnome-keyring dbus-daemon dbus-bin
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  # Argon2id for the recovery escrow (OpenSSL 3.0 has none): the reference implementation.
  libargon2-dev
  # The recovery passphrase's strength estimate, with its dictionaries.
  libzxcvbn-dev
  # WebSocket client and the test peer's WebSocket server (Boost.Beast, header-only).
  libboost-dev
  # The hosted backend's stand-in in the tests: PostgreSQL 15 and its client library.
  postgresql-15 libpq-dev
  # The crypto tests' independent reference implementation (test environment only).
  python3-cryptography openssl
  clang-14 libclang-rt-14-dev
  # lld links the sanitized test programs about five times faster than GNU ld.
  lld
  libopenblas-pthread-dev
  # The application: Qt 6 with Qt Quick, the fonts its views use (one table maps the symbol
  # names of the views to the Material Icons glyphs).
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qt5compat-graphicaleffects
  # Qt Quick's own (non-native) folder dialog lists folders through this module; without it the
  # dialog does not load and "Browse Folders" opens nothing.
  qml6-module-qt-labs-folderlistmodel
  qt6-multimedia-dev qml6-module-qtmultimedia
  fonts-dejavu-core fonts-material-design-icons-iconfont
  # The application's tests: an X server for the screenshot and start-up tests, with Mesa's
  # software OpenGL, and the desktop entry checker.
  xvfb xauth xdotool libgl1-mesa-dri desktop-file-utils
  # The player's sound tests: a private sound server whose one device is a null sink.
  pulseaudio
  # Key fingerprints drawn as QR codes; zbarimg reads them back in the sharing tests.
  libqrencode-dev zbar-tools
  # The load beside which scripts/find-flaky.sh repeats the tests.
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# MLX (CPU build for Linux) in the project's virtual environment; CMake finds it through
# `python -m mlx --cmake-dir`.
mlx_version="0.32.4"
venv="$root/.venv"
if [ ! -x "$venv/bin/python" ]; then
  echo "install: creating $venv"
  python3 -m venv "$venv"
fi

# Python packages, pinned: MLX for the build, the rest as test oracles only (never linked or
# imported by the application). One per line, "name==version" (pip's requirement form).
python_packages=(
  "mlx[cpu]==$mlx_version"
  "mlx-lm==0.32.2"
  "tokenizers==0.23.3"
  "jinja2==3.1.6"
  "huggingface_hub==2.7.0"
  "jsonschema==4.26.0"
  "apache-tvm-ffi==0.1.16"
  "pydantic==2.14.4"
  "mlx-vlm==0.7.10"
  # The hosted backend's own client, driven against the backend's stand-in.
  "supabase==2.34.3"
)

want=()
for req in "${python_packages[@]}"; do
  name="${req%%==*}"; name="${name%%[*}"; version="${req##*==}"
  have="$("$venv/bin/python" -c "import importlib.metadata as m; print(m.version('$name'))" 2>/dev/null || true)"
  [ "$have" = "$version" ] || want+=("$req")
done
if [ ${#want[@]} -gt 0 ]; then
  echo "install: installing ${want[*]}"
  "$venv/bin/python" -m pip install -q "${want[@]}"
fi

# Installed without their declared dependencies: xgrammar names torch and triton for its GPU
# kernels, which its grammar compiler and matcher never use (the test oracle hands it numpy
# bitmasks); its real imports (apache-tvm-ffi, pydantic, numpy, transformers) are above.
python_packages_no_deps=(
  "xgrammar==0.2.9"
)
want=()
for req in "${python_packages_no_deps[@]}"; do
  name="${req%%==*}"; version="${req##*==}"
  have="$("$venv/bin/python" -c "import importlib.metadata as m; print(m.version('$name'))" 2>/dev/null || true)"
  [ "$have" = "$version" ] || want+=("$req")
done
if [ ${#want[@]} -gt 0 ]; then
  echo "install: installing ${want[*]} (without dependencies)"
  "$venv/bin/python" -m pip install -q --no-deps "${want[@]}"
fi
