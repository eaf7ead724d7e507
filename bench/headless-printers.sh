# Shared by the benchmarks that run the real `halcyra --headless` with Save
# in Folder printers (sourced, not run).  The caller is root inside private
# mount and network namespaces (see run-job-burst) and has set `root`.

# Brings loopback up and starts a bus and an avahi-daemon of our own in
# $1 (scripts/test-services); stop them with headless_stop_services.
headless_start_services() {
  ip link set lo up
  mkdir -p /run/avahi-daemon
  mount -t tmpfs -o mode=0755 halcyra-bench /run/avahi-daemon
  mkdir -p "$1"
  eval "$("$root/scripts/test-services" start "$1")"
}

headless_stop_services() {
  "$root/scripts/test-services" stop "$1" >/dev/null 2>&1 || true
}

# Writes Settings.xml (port $2, work folder $1/work) and a PrinterList.xml
# of $3 Save in Folder printers "burst1" ... saving into $1/saved1 ... under
# the program home $1.  Sets `resources` to "--resource /ipp/print/..." pairs.
headless_write_files() {
  local home=$1 port=$2 printers=$3 i rp title
  mkdir -p "$home/Configuration"
  cat >"$home/Configuration/Settings.xml" <<XML
<?xml version="1.0" ?>
<settings><portNumber>$port</portNumber><isDefaultPortNumber>0</isDefaultPortNumber><workFolder>$home/work</workFolder><isAppInitializingAfterInstall>0</isAppInitializingAfterInstall></settings>
XML
  resources=()
  {
    echo '<?xml version="1.0" ?>'
    echo '<printerlist>'
    for i in $(seq 1 "$printers"); do
      rp="ipp/print/save-in-folder_burst$i"
      resources+=(--resource "/$rp")
      title="Save in Folder &quot;burst$i&quot;"
      echo "<printer><printeritem><printerIDName>$title</printerIDName><printerUUID>00000000-0000-4000-8000-00000000000$i</printerUUID><printerType>2</printerType><printerTitle>$title</printerTitle><printerResourceURL>$rp</printerResourceURL><printerFolder>$home/saved$i</printerFolder><printerIcon>printer-finder</printerIcon><printerStatus>0</printerStatus><printerSharing>1</printerSharing><printerMoreInfo></printerMoreInfo></printeritem>"
      echo "<printersetting><settings_printerName>$title</settings_printerName><settings_printerUUID>00000000-0000-4000-8000-00000000000$i</settings_printerUUID><settings_folder>$home/saved$i</settings_folder><settings_rp>$rp</settings_rp><settings_model>$title</settings_model><settings_location>bench</settings_location><settings_make>Marrowick</settings_make><settings_icon></settings_icon><settings_color>1</settings_color><settings_duplex>1</settings_duplex><settings_numBins>1</settings_numBins></printersetting>"
      echo "<printerInfoArray><name>$title</name><identityName>$title</identityName><state>0</state><isEnabled>1</isEnabled></printerInfoArray></printer>"
    done
    echo '</printerlist>'
  } >"$home/Configuration/PrinterList.xml"
}

# Starts `$1/halcyra --headless` with home $2, its output in $3 and errors
# in $4, and waits until it serves; sets `pid`.  False when it did not start.
headless_start() {
  HALCYRA_HOME=$2 "$1/halcyra" --headless >"$3" 2>"$4" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "^server running" "$3" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^server running" "$3"
}
