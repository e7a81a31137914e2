#!/usr/bin/env bash
# Installs what is missing, builds vdtow.dll and runs a demo session under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh windows
source tools/wine-env.sh
cd build/windows/bin
"$OLDPWD/tools/wine-run" demo_session.exe
