#!/bin/sh
# Makes a built shell the handler of wispkins: URLs for the current user (honours XDG_DATA_HOME and
# XDG_CONFIG_HOME, so a test can keep it inside its own temporary home).
#   register-url-handler.sh [PATH-TO-WISPKINS]
set -eu
exe=${1:-@CMAKE_BINARY_DIR@/wispkins}
id=@WISPKINS_APP_ID@
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/$id.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Wispkins
Exec=$exe %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/wispkins;
ENTRY
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$id.desktop" x-scheme-handler/wispkins
else
  # Without xdg-utils, write the default the same way it would.
  config="${XDG_CONFIG_HOME:-$HOME/.config}"
  mkdir -p "$config"
  list="$config/mimeapps.list"
  touch "$list"
  grep -v '^x-scheme-handler/wispkins=' "$list" > "$list.tmp" || true
  if ! grep -q '^\[Default Applications\]' "$list.tmp"; then
    printf '[Default Applications]\n' >> "$list.tmp"
  fi
  sed -i "/^\[Default Applications\]/a x-scheme-handler/wispkins=$id.desktop" "$list.tmp"
  mv "$list.tmp" "$list"
fi
echo "registered $exe for wispkins: URLs as $apps/$id.desktop"
