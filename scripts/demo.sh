#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs kdlinuxprint on the sample PDF as cupsd would
# (job id, user, title, copies, options; the document on standard input and the queue's PPD
# in $PPD), then shows the job it produced.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
out=$(mktemp /tmp/kdjob-XXXXXX)
trap 'rm -f "$out"' EXIT
PPD="$PWD/build/ppd/kdlinuxprint.ppd" ./build/kdlinuxprint 1 "$(id -un)" "sample" 2 \
    "KDStaple=UpperLeftSinglePort KDColorMode=Black Duplex=DuplexNoTumble" \
    <tests/data/sample.pdf >"$out"
./build/kdjobview "$out"
