# Sourced by scripts/build and scripts/test: makes sure the Debian packages the
# build needs are present, installing them when running as root.
QZ_PACKAGES="cmake make g++ libboost-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config valgrind clang-tidy-14 clang-14 libclang-rt-14-dev"

qz_ensure_packages() {
    local missing=()
    for pkg in $QZ_PACKAGES "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them (apt-get install ${missing[*]}) or run this script as root." >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" ||
        { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
}

qz_jobs() { nproc 2>/dev/null || echo 4; }
