# SPDX-License-Identifier: MIT
"""The README's lab on one broker, done as a reader of the README does it: its mosquitto
configuration and access list, its passwords, its node's command line, its mosquitto_sub
and protoc lines and its two Python scripts, taken from the README as written and run
against each other, on loopback, on a bench of the test's own.

    readme_sparkplug.py README NODE OLVANECTL PROTO_DIR

Only what names the lab's machines is replaced: /etc/mosquitto/ by the test's folder, the
broker's host by localhost (which the test's certificate names) and its port 8883 by a free
one, the rig's password file by the test's. A README line that the test looks for and does
not find fails the test, so that the README cannot drift from what runs.

It shows that the broker's configuration takes the passwords, TLS and the access list; that
the node connects with the README's options, that the reader decodes its births and data
with names, that the command makes A0 an output and drives A0.3 low, that a command from a
user other than the control host never reaches the rig, and that mosquitto_sub's raw
decoding works.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from typing import Callable, Optional

WAIT = 10.0  # seconds: the bound on every wait
# The broker is in /usr/sbin, which a user's PATH may not hold; CTest names it.
MOSQUITTO = os.environ.get("MOSQUITTO") or shutil.which("mosquitto") or "/usr/sbin/mosquitto"
SECTION = "The lab on one broker (MQTT Sparkplug B)"
PASSWORDS = {"scada": "scada-secret", "dashboard": "dashboard-secret", "rig7": "rig7-secret"}
PROCESSES: "list[subprocess.Popen[bytes]]" = []


def fail(message: str) -> None:
    raise SystemExit(f"readme_sparkplug: {message}")


def section_text(readme: str) -> str:
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    start = text.find(f"## {SECTION}\n")
    if start < 0:
        fail(f"the README has no section '{SECTION}'")
    end = text.find("\n## ", start + 1)
    return text[start:] if end < 0 else text[start:end]


def fenced_blocks(text: str) -> "list[tuple[str, str]]":
    """(language, body) of every fenced block, in order."""
    return [(match.group(1), match.group(2))
            for match in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)]


def block_starting(blocks: "list[tuple[str, str]]", first_line: str) -> str:
    for _, body in blocks:
        if body.split("\n", 1)[0].split(":")[0] == first_line:
            return body
    fail(f"the README has no block starting with '{first_line}'")
    return ""


def shell_lines(blocks: "list[tuple[str, str]]") -> "list[str]":
    """The commands of the sh blocks, continuation lines joined, comments dropped."""
    lines: "list[str]" = []
    for language, body in blocks:
        if language == "sh":
            for line in body.replace("\\\n", " ").splitlines():
                lines.append(re.sub(r"\s+#\s.*$", "", line).strip())
    return lines


def replaced(text: str, old: str, new: str) -> str:
    if old not in text:
        fail(f"the README's text no longer holds '{old}'")
    return text.replace(old, new)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def wait_until(condition: Callable[[], bool], what: str) -> None:
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            fail(f"timed out after {WAIT} s waiting for {what}")
        time.sleep(0.05)


def start(arguments: "list[str]", log: str, **options: object) -> "subprocess.Popen[bytes]":
    with open(log, "wb") as output:
        process = subprocess.Popen(arguments, stdout=output, stderr=subprocess.STDOUT, **options)
    PROCESSES.append(process)
    return process


def read(path: str) -> str:
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def run(arguments: "list[str]", **options: object) -> "subprocess.CompletedProcess[bytes]":
    done = subprocess.run(arguments, capture_output=True, timeout=WAIT * 3, check=False, **options)
    if done.returncode != 0:
        fail(f"{' '.join(arguments)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done


def make_certificates(directory: str) -> None:
    """A CA (the README's lab-ca.crt) and the broker's certificate for localhost."""
    ca_key, ca = os.path.join(directory, "ca.key"), os.path.join(directory, "certs", "lab-ca.crt")
    key, request = os.path.join(directory, "certs", "broker.key"), os.path.join(directory, "broker.csr")
    certificate, extensions = os.path.join(directory, "certs", "broker.crt"), os.path.join(directory, "ext.cnf")
    os.makedirs(os.path.dirname(ca))
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=the lab's CA"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", request, "-subj", "/CN=localhost"])
    with open(extensions, "w", encoding="utf-8") as file:
        file.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", certificate, "-days", "2", "-extfile", extensions])


def write_private(path: str, text: str) -> None:
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as file:
        file.write(text)


def bench_slot(olvanectl: str, bench: str) -> "dict[str, object]":
    status = json.loads(run([olvanectl, "--bench", bench, "status", "--json"]).stdout)
    slot: dict[str, object] = status["slots"][0]
    return slot


def main() -> int:
    if len(sys.argv) != 5:
        print("usage: readme_sparkplug.py README NODE OLVANECTL PROTO_DIR", file=sys.stderr)
        return 2
    readme, node_program, olvanectl, proto_dir = sys.argv[1:]
    node_program, olvanectl, proto_dir = (os.path.abspath(path) for path in (node_program, olvanectl, proto_dir))
    blocks = fenced_blocks(section_text(readme))
    commands = shell_lines(blocks)
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    with tempfile.TemporaryDirectory(prefix="readme-sparkplug-") as work:
        try:
            return walk(work, blocks, commands, node_program, olvanectl, proto_dir)
        finally:
            for process in reversed(PROCESSES):
                if process.poll() is None:
                    process.kill()
                    process.wait()


def walk(work: str, blocks: "list[tuple[str, str]]", commands: "list[str]", node_program: str,
         olvanectl: str, proto_dir: str) -> int:
    port = free_port()
    etc = os.path.join(work, "etc") + "/"
    os.makedirs(etc)
    make_certificates(etc)

    # The broker: the README's configuration and access list, at the test's paths and port.
    configuration = block_starting(blocks, "# /etc/mosquitto/conf.d/lab.conf")
    configuration = replaced(configuration, "/etc/mosquitto/", etc)
    configuration = replaced(configuration, "listener 8883\n", f"listener {port} 127.0.0.1\n")
    # Started as root, mosquitto would drop to the user mosquitto, who cannot read the test's
    # folder; as anyone else, the line does nothing.
    configuration += "user root\npersistence false\n"
    with open(os.path.join(etc, "lab.conf"), "w", encoding="utf-8") as file:
        file.write(configuration)
    with open(os.path.join(etc, "lab.acl"), "w", encoding="utf-8") as file:
        file.write(block_starting(blocks, "# /etc/mosquitto/lab.acl"))
    passwd_lines = [line for line in commands if line.startswith("sudo mosquitto_passwd ")]
    if [line.split()[-1] for line in passwd_lines] != list(PASSWORDS):
        fail(f"the README's mosquitto_passwd lines are not for {', '.join(PASSWORDS)}: {passwd_lines}")
    for line in passwd_lines:
        words = replaced(line, "/etc/mosquitto/", etc).split()[1:]  # without sudo
        run([words[0], "-b", *words[1:], PASSWORDS[words[-1]]])
    broker = start([MOSQUITTO, "-c", os.path.join(etc, "lab.conf")], os.path.join(work, "broker.log"))

    def listening() -> bool:
        if broker.poll() is not None:
            fail(f"mosquitto ended with the README's configuration: {read(os.path.join(work, 'broker.log'))}")
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", port)) == 0

    wait_until(listening, "the broker to listen")

    # What the clients of the README find in their folder: the CA, the passwords, the
    # Python module that protoc makes from the node's .proto.
    os.symlink(os.path.join(etc, "certs", "lab-ca.crt"), os.path.join(work, "lab-ca.crt"))
    for user in ("scada", "dashboard"):
        write_private(os.path.join(work, f"{user}.password"), PASSWORDS[user] + "\n")
    rig_password = os.path.join(work, "rig7.password")
    write_private(rig_password, PASSWORDS["rig7"] + "\n")
    protoc_line = next((line for line in commands if "--python_out" in line), None)
    if protoc_line is None:
        fail("the README has no protoc --python_out line")
    run(replaced(protoc_line, "/usr/share/marrowgate-sparkplug", proto_dir).split(), cwd=work)

    def script(first_line: str, name: str) -> str:
        text = block_starting(blocks, first_line)
        text = replaced(text, 'BROKER, PORT = "broker.lab", 8883', f'BROKER, PORT = "localhost", {port}')
        path = os.path.join(work, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    reader_script = script("# read_rig.py", "read_rig.py")
    command_script = script("# command_line.py", "command_line.py")
    # Debian's Python, whose python3-protobuf and python3-paho-mqtt the README names.
    python = "/usr/bin/python3"
    reader_log = os.path.join(work, "reader.log")
    reader = start([python, reader_script], reader_log, cwd=work)

    # The node, with the README's command line.
    node_line = next((line for line in commands
                      if line.startswith("marrowgate-sparkplug --broker mqtts://broker.lab ")), None)
    if node_line is None:
        fail("the README has no marrowgate-sparkplug line for mqtts://broker.lab")
    node_line = replaced(node_line, "mqtts://broker.lab", f"mqtts://localhost:{port}")
    node_line = replaced(node_line, "~/.config/marrowgate-sparkplug/password", rig_password)
    bench = os.path.join(work, "bench")
    environment = dict(os.environ, OLVANE_BENCH=bench, XDG_STATE_HOME=os.path.join(work, "state"))
    run([olvanectl, "--bench", bench, "status"])
    node_log = os.path.join(work, "node.log")
    node = start([node_program, *node_line.split()[1:]], node_log, cwd=work, env=environment)

    # Births are not retained: the control host asks for them until the reader has them.
    rebirth = os.path.join(work, "rebirth.py")
    with open(rebirth, "w", encoding="utf-8") as file:
        file.write(re.sub(r"\ncommand\.metrics\.add\(.*", "", read(command_script))
                   .replace('"spBv1.0/lab/DCMD/rig7/board0"', '"spBv1.0/lab/NCMD/rig7"')
                   .replace("command = Payload(timestamp=int(time.time() * 1000))",
                            "command = Payload(timestamp=int(time.time() * 1000))\n"
                            'command.metrics.add(name="Node Control/Rebirth", datatype=BOOLEAN,'
                            " boolean_value=True)"))

    def reader_has(pattern: str) -> bool:
        if reader.poll() is not None:
            fail(f"read_rig.py ended: {read(reader_log)}")
        if node.poll() is not None:
            fail(f"the node ended with status {node.returncode}: {read(node_log)}")
        return re.search(pattern, read(reader_log)) is not None

    deadline = time.monotonic() + WAIT
    while not reader_has(r"(?m)^spBv1\.0/lab/DBIRTH/rig7/board0 \d+ \{.*'Properties/Product Id': 32770"):
        if time.monotonic() > deadline:
            fail(f"read_rig.py printed no birth of board0:\n{read(reader_log)}\nthe node:\n{read(node_log)}")
        run([python, rebirth], cwd=work)
        time.sleep(0.5)
    if not reader_has(r"(?m)^spBv1\.0/lab/DBIRTH/rig7/board0 .*'Ports/A0/Output': None.*'Tristate': None"):
        fail(f"board0's birth does not show the held state as null:\n{read(reader_log)}")

    # mosquitto_sub with its options in its own file, and protoc's raw decoding.
    config_home = os.path.join(work, "config")
    os.makedirs(config_home)
    write_private(os.path.join(config_home, "mosquitto_sub"),
                  f"-h localhost\n-p {port}\n--cafile lab-ca.crt\n-u dashboard\n-P {PASSWORDS['dashboard']}\n")
    decode_line = next((line for line in commands
                        if line.startswith("mosquitto_sub ") and "protoc --decode_raw" in line), None)
    if decode_line is None:
        fail("the README has no mosquitto_sub line decoded with protoc --decode_raw")
    decoded_log = os.path.join(work, "decoded.log")
    decoder = start(["bash", "-c", decode_line], decoded_log, cwd=work,
                    env=dict(os.environ, XDG_CONFIG_HOME=config_home))
    time.sleep(1)  # its subscription, before the change it waits for
    run([olvanectl, "--bench", bench, "input", "0", "--port", "B0", "0x5a"])
    try:
        decoder.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        fail(f"mosquitto_sub saw no DDATA of board0: {read(decoded_log)}")
    # Metric 2 of the payload, with its alias (field 2) 1008..1015 (B0's lines).
    if decoder.returncode != 0 or not re.search(r"2 \{\s*2: 10(0[89]|1[0-5])\b", read(decoded_log)):
        fail(f"protoc --decode_raw gave:\n{read(decoded_log)}")

    # A command from a user other than the control host: the access list drops it.
    intruder = os.path.join(work, "intruder.py")
    with open(intruder, "w", encoding="utf-8") as file:
        file.write(read(command_script).replace('"scada"', '"dashboard"').replace("scada.password", "dashboard.password"))
    run([python, intruder], cwd=work)
    run([python, command_script], cwd=work)

    def commanded() -> bool:
        slot = bench_slot(olvanectl, bench)
        return slot["directions"] == ["out", "in", "in", "in", "in", "in"] and slot["levels"][0] == 0xF7

    wait_until(commanded, "the README's command to make A0 an output and drive A0.3 low")
    if not reader_has(r"(?m)^spBv1\.0/lab/DDATA/rig7/board0 .*'Lines/A0\.3': False"):
        fail(f"read_rig.py did not show A0.3 low:\n{read(reader_log)}")
    if not reader_has(r"(?m)^spBv1\.0/lab/DDATA/rig7/board0 .*'Ports/A0/Output': True"):
        fail(f"read_rig.py did not show A0 as an output:\n{read(reader_log)}")
    # The intruder's command came first and was the same: had it been delivered, the
    # control host's would have changed nothing, and the node would have done one command.
    slot = bench_slot(olvanectl, bench)
    counts = slot["counts"]
    if counts["DIO_Configure"] != 1 or counts["DIO_Write1"] != 1:
        fail(f"the node made {counts} device calls for one command: the access list let another user command")

    node.send_signal(signal.SIGTERM)
    try:
        status = node.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        fail("the node did not stop on SIGTERM")
    if status != 0:
        fail(f"the node ended with status {status} on SIGTERM: {read(node_log)}")
    wait_until(lambda: re.search(r"(?m)^spBv1\.0/lab/NDEATH/rig7 ", read(reader_log)) is not None,
               "read_rig.py to show the NDEATH")
    print("readme_sparkplug: the README's broker, node, reader, command and decoding work together")
    return 0


if __name__ == "__main__":
    sys.exit(main())
