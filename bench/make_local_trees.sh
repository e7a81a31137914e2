#!/usr/bin/env bash
# Makes the trees of local_files_bench on the Unix side of the prefix: under Wine, creating 100,000 files
# in one folder through the Windows API takes most of an hour, since each new name is looked up among
# all the others. Usage: bench/make_local_trees.sh [prefix]  (default: the prefix of tools/wine-run)
set -euo pipefail
prefix="${1:-${VDTOW_WINEPREFIX:-${HOME:-/root}/.cache/vdtow/wine64}}"
temp="$prefix/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp"
python3 - "$temp" <<'PY'
import os, sys
temp = sys.argv[1]
def make(root, folders, files):
    if os.path.exists(root + ".complete"):
        return
    os.makedirs(root, exist_ok=True)
    for f in range(folders):
        folder = root if folders == 1 else os.path.join(root, "folder %d" % f)
        os.makedirs(folder, exist_ok=True)
        for i in range(files):
            open(os.path.join(folder, "file number %d.txt" % i), "w").close()
    open(root + ".complete", "w").close()
make(os.path.join(temp, "vdtow-bench-flat"), 1, 100000)
make(os.path.join(temp, "vdtow-bench-nested"), 100, 1000)
PY
