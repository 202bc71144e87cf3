# The helpers of a release and of its checks (scripts/release.sh, tests/packaging/release_rebuild.sh);
# sourced, never run.

# The Debian packages whose versions make the release's files: a rebuild with other versions of
# these may give other bytes, so a release names them (BUILDINFO) and a check compares them.
release_tool_packages=(cmake ninja-build g++ gcc-12 binutils libc6-dev libstdc++-12-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev wixl msitools libmsi0 libgcab-1.0-0 faketime libfaketime osslsigncode
    dpkg-dev gzip)

release_tool_versions() {
    dpkg-query -W -f '${Package} ${Version}\n' "${release_tool_packages[@]}" 2>/dev/null | LC_ALL=C sort
}

# same_file <released file> <rebuilt file> <report folder>: true when both hold the same bytes;
# otherwise says where they differ, through diffoscope (the MSI as its tables and streams, which
# diffoscope cannot open itself), the first lines here and the whole report in the report folder.
same_file() {
    local released=$1 rebuilt=$2 reports=$3 name report
    name=$(basename "$released")
    if [ ! -f "$released" ] || [ ! -f "$rebuilt" ]; then
        echo "DIFFERS: $name: missing ($released, $rebuilt)"
        return 1
    fi
    cmp -s "$released" "$rebuilt" && return 0
    echo "DIFFERS: $name ($released, $rebuilt)"
    if ! command -v diffoscope >/dev/null 2>&1; then
        cmp "$released" "$rebuilt" | head -n 5
        echo "  (diffoscope not found: run scripts/setup.sh for an account of the difference)"
        return 1
    fi
    mkdir -p "$reports"
    release_reports=$((${release_reports:-0} + 1))
    report=$reports/$release_reports-$name.diffoscope.txt
    case "$name" in
    *.msi)
        local dumps=$reports/$release_reports-$name.tables
        rm -rf "$dumps" && mkdir -p "$dumps/released" "$dumps/rebuilt"
        msiinfo suminfo "$released" >"$dumps/released/_SummaryInformation.txt" 2>&1
        msiinfo suminfo "$rebuilt" >"$dumps/rebuilt/_SummaryInformation.txt" 2>&1
        msidump -t -s -d "$dumps/released" "$released" >/dev/null 2>&1
        msidump -t -s -d "$dumps/rebuilt" "$rebuilt" >/dev/null 2>&1
        timeout 600 diffoscope --exclude-directory-metadata=yes --text "$report" "$dumps/released" "$dumps/rebuilt" >/dev/null 2>&1
        ;;
    *)
        timeout 600 diffoscope --text "$report" "$released" "$rebuilt" >/dev/null 2>&1
        ;;
    esac
    head -n 80 "$report" | sed 's/^/  | /'
    echo "  (diffoscope's whole report: $report)"
    return 1
}
