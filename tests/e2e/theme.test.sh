# The stylesheet and the theme in the real windows: the component gallery drawn
# in "main" with the typefaces served from the program's own scheme (looked at
# through a screenshot), and a theme chosen in one window reaching the others.
source "$(dirname "$0")/lib.sh"

artifacts="$QUORVO_SOURCE/test-artifacts/ui"
mkdir -p "$artifacts"
inject="$T/inject"
(cd "$QUORVO_SOURCE/web" && npx vite build --config src/gallery/vite.inject.config.ts --outDir "$inject" \
  --logLevel warn) >"$T/inject-build.log" 2>&1
check "the gallery script builds" test -s "$inject/gallery-inject.js"

QUORVO_E2E_SCRIPT="$inject/gallery-inject.js" "$bin" >>"$T/stdout.log" 2>&1 &
app=$!
check "the gallery reports its typefaces" wait_for_log "E2E main gallery fonts" 30
fonts=$(grep -F "E2E main gallery fonts" "$log" | tail -n 1)
for face in "IBM Plex Sans 400 normal latin" "IBM Plex Sans 400 normal cyrillic" "IBM Plex Sans 700 normal latin" \
  "IBM Plex Serif 400 italic cyrillic" "IBM Plex Serif 600 normal latin" "IBM Plex Mono 500 normal cyrillic"; do
  check "$face is loaded from the page's scheme" grep -qF "$face" <<<"$fonts"
done

# A second launch brings "main" to the front.
timeout 20 "$bin" >"$T/second.log" 2>&1
for _ in $(seq 30); do visible main && break; sleep 0.1; done
check "main is shown" visible main
sleep 0.5
read -r wx wy ww wh < <("$xwin" geometry main)
import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$artifacts/webkit-gallery-light.png"
check "a screenshot of the gallery was taken" test -s "$artifacts/webkit-gallery-light.png"

for label in logs popup; do
  check "$label starts light" wait_for_log "E2E $label theme at start light"
done
check "main reports where its dark button is" wait_for_log "E2E main dark button at"
read -r bx by < <(grep -F "E2E main dark button at" "$log" | tail -n 1 | awk '{print $(NF-1), $NF}')
xdotool mousemove --sync $((wx + bx)) $((wy + by)) click 1
for label in main logs popup; do
  check "a dark choice in main reaches $label at once" wait_for_log "E2E $label theme dark" 10
done
sleep 0.5
import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$artifacts/webkit-gallery-dark.png"
check "the program exits cleanly" stop_app
