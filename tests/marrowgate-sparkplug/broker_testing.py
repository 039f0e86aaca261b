# SPDX-License-Identifier: MIT
"""What the tests of marrowgate-sparkplug against a real broker share.

    with tempfile.TemporaryDirectory() as tmp, Broker(tmp, tls=True) as broker, \\
            TahuJudge() as judge, Subscriber(broker) as seen, Bench(olvanectl=OLVANECTL) as bench:
        node = SparkplugNode(broker, bench, "Lab", node="rig1", state_home=tmp)
        topic, payload, _ = seen.wait_for_message(lambda t, p: t.endswith("/NBIRTH/rig1"))
        print(judge.decode(payload)["metrics"])
        node.stop()

Broker: mosquitto on a free loopback port, with a configuration of the test's own: no
anonymous access, a password file with the users `node` (publishes what an edge node
publishes, reads its commands and STATE), `host` (the control host: writes commands and
STATE, reads everything) and `reader` (reads only), an ACL, and with tls=True a TLS listener
whose certificates openssl makes for the test. Subscriber and Publisher are paho-mqtt
clients, which the project did not write. TahuJudge is Eclipse Tahu's decoder (npm's
sparkplug-payload, on Node.js) in one process for the whole test. SparkplugNode runs the
program, its standard error into a file.

Every wait is bounded (WAIT seconds); whatever a test started is killed when the test's
process ends, whatever happens.

CTest gives the programs through the environment:
  MARROWGATE_SPARKPLUG  the node            OLVANECTL           the bench's tool
  MOSQUITTO             the broker          MOSQUITTO_PASSWD    its password tool
  MOSQUITTO_PUB         mosquitto_pub       OPENSSL             openssl
  NODE                  Node.js             SPARKPLUG_JUDGE_MODULES  where sparkplug-payload is
  TAHU_JUDGE_SCRIPT     tahu_stream_judge.js
  MARROWGATE_SANITIZE   1 in a sanitized build
and PYTHONPATH reaches the olvane module (python/). Each falls back to the program on PATH.
"""

from __future__ import annotations

import atexit
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import sys
import threading
import time
import unittest
from typing import Any, Callable, Optional, Sequence, TypeVar, Union

import paho.mqtt.client as mqtt  # Debian's python3-paho-mqtt (1.6)

WAIT = 10.0  # seconds: the bound on every wait for the broker, a node or a message

HERE = os.path.dirname(os.path.abspath(__file__))
SPARKPLUG = os.environ.get("MARROWGATE_SPARKPLUG", "marrowgate-sparkplug")
OLVANECTL = os.environ.get("OLVANECTL", "olvanectl")
MOSQUITTO = os.environ.get("MOSQUITTO") or shutil.which("mosquitto") or "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = os.environ.get("MOSQUITTO_PASSWD", "mosquitto_passwd")
MOSQUITTO_PUB = os.environ.get("MOSQUITTO_PUB", "mosquitto_pub")
OPENSSL = os.environ.get("OPENSSL", "openssl")
NODE = os.environ.get("NODE") or shutil.which("node") or "nodejs"
JUDGE_SCRIPT = os.environ.get("TAHU_JUDGE_SCRIPT", os.path.join(HERE, "tahu_stream_judge.js"))
JUDGE_MODULES = os.environ.get(
    "SPARKPLUG_JUDGE_MODULES",
    os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                 "marrowgate", "sparkplug-payload-1.0.3", "node_modules"))
SANITIZED = os.environ.get("MARROWGATE_SANITIZE", "OFF").upper() in {"ON", "1", "TRUE", "YES"}

NAMESPACE = "spBv1.0"
OTHER_NAME_ADDRESS = "127.0.0.2"  # a loopback address that the server's certificate does not name
USERS = ("node", "host", "reader")

# What each user may do. The node publishes births, data and deaths of any group (the
# tests choose their groups), reads its commands and the primary host's STATE; only the
# host writes commands and STATE; the reader reads. mosquitto drops a publish that the ACL
# refuses without telling the client (MQTT 3.1.1 has no way to), so a refused write shows
# only as a message that never arrives.
ACL = f"""\
user node
topic write {NAMESPACE}/+/NBIRTH/#
topic write {NAMESPACE}/+/NDATA/#
topic write {NAMESPACE}/+/NDEATH/#
topic write {NAMESPACE}/+/DBIRTH/#
topic write {NAMESPACE}/+/DDATA/#
topic write {NAMESPACE}/+/DDEATH/#
topic read {NAMESPACE}/+/NCMD/#
topic read {NAMESPACE}/+/DCMD/#
topic read {NAMESPACE}/STATE/#

user host
topic readwrite {NAMESPACE}/#

user reader
topic read {NAMESPACE}/#
"""

_T = TypeVar("_T")
Message = tuple[str, bytes, float]  # topic, payload, time.monotonic() when received


def wait_until(condition: Callable[[], Optional[_T]], what: str, timeout: float = WAIT,
               interval: float = 0.01) -> _T:
    """Polls until condition() gives something true, and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# Whatever a test started, killed when its process ends (a failed assertion, an exception
# or ctest's timeout included: ctest sends SIGTERM first, which Python turns into an exit
# only if someone asks, so the scripts ask with kill_children_on_sigterm()).
_processes: "list[subprocess.Popen[Any]]" = []


def _track(process: "subprocess.Popen[Any]") -> "subprocess.Popen[Any]":
    _processes.append(process)
    return process


def _kill(process: "subprocess.Popen[Any]") -> None:
    if process.poll() is None:
        try:
            os.kill(process.pid, signal.SIGCONT)  # a stopped broker cannot die of SIGKILL later
            process.kill()
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            pass


@atexit.register
def _kill_everything() -> None:
    for process in reversed(_processes):
        _kill(process)


def kill_children_on_sigterm() -> None:
    """Turns SIGTERM (ctest's timeout) into an exit, so that the atexit kills run."""
    signal.signal(signal.SIGTERM, lambda number, frame: os._exit(_exit_killing(128 + number)))


def _exit_killing(status: int) -> int:
    _kill_everything()
    return status


def free_port() -> int:
    """A TCP port of the loopback that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def _distinct_free_ports(count: int) -> list[int]:
    """count free ports, no two alike (the kernel may hand the same one out twice)."""
    ports: list[int] = []
    for _ in range(count * 20):
        port = free_port()
        if port not in ports:
            ports.append(port)
        if len(ports) == count:
            return ports
    raise AssertionError(f"no {count} distinct free loopback ports")


class PortTaken(AssertionError):
    """mosquitto could not listen: something took a port between its choice and the bind."""


# A port chosen free may be taken before mosquitto binds it (the ports the kernel picks
# are also the source ports of every test's outgoing connections): a broker's first start
# tries fresh ports this many times.
PORT_ATTEMPTS = 5


def _run(arguments: Sequence[str], **options: Any) -> "subprocess.CompletedProcess[str]":
    done = subprocess.run(list(arguments), capture_output=True, text=True, timeout=WAIT * 3,
                          check=False, **options)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)} failed ({done.returncode}):\n{done.stderr}")
    return done


def _write_private(path: str, text: str) -> str:
    """A file that only its owner can read or write (mode 0600 from its creation)."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o600)
    return path


# Certificates -----------------------------------------------------------------------------

class Certificates:
    """A CA, a server certificate that it signed for 127.0.0.1 and localhost, a client
    certificate that it signed, and a second CA that signed nothing: a node that trusts
    only the second cannot verify the server."""

    def __init__(self, directory: str) -> None:
        os.makedirs(directory, exist_ok=True)
        self.directory = directory
        self.ca_file, self.ca_key = self._authority("ca", "marrowgate test CA")
        self.other_ca_file, _ = self._authority("other-ca", "a CA that signed nothing")
        self.server_cert, self.server_key = self._signed(
            "server", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "extendedKeyUsage=serverAuth\n")
        self.client_cert, self.client_key = self._signed(
            "client", "node", "extendedKeyUsage=clientAuth\n")

    def _path(self, name: str) -> str:
        return os.path.join(self.directory, name)

    def _key(self, name: str) -> str:
        key = self._path(f"{name}.key")
        _run([OPENSSL, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-out", key])
        os.chmod(key, 0o600)
        return key

    def _authority(self, name: str, subject: str) -> tuple[str, str]:
        key = self._key(name)
        cert = self._path(f"{name}.crt")
        _run([OPENSSL, "req", "-x509", "-new", "-key", key, "-out", cert, "-days", "2",
              "-subj", f"/CN={subject}", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return cert, key

    def _signed(self, name: str, common_name: str, extensions: str) -> tuple[str, str]:
        key = self._key(name)
        request = self._path(f"{name}.csr")
        cert = self._path(f"{name}.crt")
        extension_file = self._path(f"{name}.ext")
        with open(extension_file, "w", encoding="utf-8") as file:
            file.write("basicConstraints=CA:FALSE\n" + extensions)
        _run([OPENSSL, "req", "-new", "-key", key, "-out", request, "-subj", f"/CN={common_name}"])
        _run([OPENSSL, "x509", "-req", "-in", request, "-CA", self.ca_file, "-CAkey", self.ca_key,
              "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extension_file])
        return cert, key


# The broker -------------------------------------------------------------------------------

class Broker:
    """mosquitto on free loopback ports, with its own configuration, password file and ACL.

    Attributes: port (plain MQTT), tls_port (TLS, the server's certificate from ca_file;
    0 without tls), cert_port (TLS that requires a client certificate: client_cert and
    client_key), other_name_port (TLS on 127.0.0.2, whose name the server's certificate
    does not hold), ca_file, other_ca_file (a CA that signed nothing), log_path.
    Methods: password(user), password_file(user) (a file that holds it, mode 0600),
    pause() (SIGSTOP), resume() (SIGCONT), kill() (SIGKILL), start() (again, on the same
    ports), stop() (SIGTERM)."""

    def __init__(self, directory: str, tls: bool = False,
                 max_queued_messages: Optional[int] = None) -> None:
        self.directory = os.path.join(directory, "broker")
        os.makedirs(self.directory, exist_ok=True)
        self.tls = tls
        self.max_queued_messages = max_queued_messages
        self.port = self.tls_port = self.cert_port = self.other_name_port = 0
        self.log_path = os.path.join(self.directory, "mosquitto.log")
        self._passwords = {user: f"{user}-secret-{os.urandom(6).hex()}" for user in USERS}
        self.process: "Optional[subprocess.Popen[bytes]]" = None
        self.certificates = Certificates(os.path.join(self.directory, "certs")) if tls else None
        self.ca_file = self.certificates.ca_file if self.certificates else ""
        self.other_ca_file = self.certificates.other_ca_file if self.certificates else ""
        self.client_cert = self.certificates.client_cert if self.certificates else ""
        self.client_key = self.certificates.client_key if self.certificates else ""
        self.config_path = ""
        for attempt in range(PORT_ATTEMPTS):
            ports = _distinct_free_ports(4 if tls else 1) + [0, 0, 0]
            self.port, self.tls_port, self.cert_port, self.other_name_port = ports[:4]
            self.config_path = self._write_configuration()
            try:
                self.start()
                break
            except PortTaken:
                if attempt == PORT_ATTEMPTS - 1:
                    raise

    def __enter__(self) -> "Broker":
        return self

    def __exit__(self, *exception: object) -> None:
        self.kill()

    def password(self, user: str) -> str:
        return self._passwords[user]

    def password_file(self, user: str) -> str:
        """A file holding the user's password and a newline, as `echo` writes it. It is
        written once: a node that starts reads it while the next one is being started."""
        path = os.path.join(self.directory, f"{user}.password")
        if not os.path.exists(path):
            _write_private(path + ".new", self._passwords[user] + "\n")
            os.rename(path + ".new", path)
        return path

    def _write_configuration(self) -> str:
        passwords = os.path.join(self.directory, "passwords")
        _write_private(passwords, "")
        for user, password in self._passwords.items():
            _run([MOSQUITTO_PASSWD, "-b", passwords, user, password])
        acl = os.path.join(self.directory, "acl")
        with open(acl, "w", encoding="utf-8") as file:
            file.write(ACL)
        lines = [
            "per_listener_settings false",
            "allow_anonymous false",
            f"password_file {passwords}",
            f"acl_file {acl}",
            "persistence false",
            f"log_dest file {self.log_path}",
            "log_type error", "log_type warning", "log_type notice", "log_type information",
            "connection_messages true",
            "log_timestamp_format %H:%M:%S",
            f"listener {self.port} 127.0.0.1",
        ]
        if self.certificates:
            certs = self.certificates
            for address, port, require in (("127.0.0.1", self.tls_port, "false"),
                                           ("127.0.0.1", self.cert_port, "true"),
                                           (OTHER_NAME_ADDRESS, self.other_name_port, "false")):
                lines += [f"listener {port} {address}", f"cafile {certs.ca_file}",
                          f"certfile {certs.server_cert}", f"keyfile {certs.server_key}",
                          "tls_version tlsv1.2", f"require_certificate {require}"]
        if self.max_queued_messages is not None:
            lines.append(f"max_queued_messages {self.max_queued_messages}")
        if os.geteuid() == 0:
            lines.append("user root")  # else mosquitto drops to `mosquitto`, who cannot read these
        path = os.path.join(self.directory, "mosquitto.conf")
        with open(path, "w", encoding="utf-8") as file:
            file.write("\n".join(lines) + "\n")
        return path

    def log(self) -> str:
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def clean_disconnects(self) -> int:
        """How many clients have ended with a DISCONNECT so far, as the log says."""
        return len(re.findall(r"^\S+: Client \S+ disconnected\.$", self.log(), re.MULTILINE))

    def wait_clean_disconnect(self, before: int, timeout: float = WAIT) -> None:
        """Waits until more clients than `before` have ended with a DISCONNECT."""
        try:
            wait_until(lambda: self.clean_disconnects() > before,
                       "the broker to log a DISCONNECT", timeout)
        except AssertionError as error:
            tail = "\n".join(self.log().splitlines()[-6:])
            raise AssertionError(f"{error}; the broker's log ends:\n{tail}") from None

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def start(self) -> None:
        """Starts mosquitto (again) on the same ports, and waits until every listener
        accepts connections."""
        if self.running():
            raise RuntimeError("the broker is running already")
        self.process = _track(subprocess.Popen(
            [MOSQUITTO, "-c", self.config_path], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
        ports = [(address, port) for address, port in (
            ("127.0.0.1", self.port), ("127.0.0.1", self.tls_port),
            ("127.0.0.1", self.cert_port), (OTHER_NAME_ADDRESS, self.other_name_port)) if port]

        def listening() -> bool:
            if self.process is not None and self.process.poll() is not None:
                error = self.process.stderr.read().decode(errors="replace") \
                    if self.process.stderr else ""
                why = f"mosquitto ended with {self.process.returncode}:\n{error}{self.log()}"
                raise PortTaken(why) if "Address already in use" in why else AssertionError(why)
            return all(_accepts(address, port) for address, port in ports)

        wait_until(listening, f"mosquitto to listen on {ports}")

    def pause(self) -> None:
        self._signal(signal.SIGSTOP)

    def resume(self) -> None:
        self._signal(signal.SIGCONT)

    def kill(self) -> None:
        if self.process is not None:
            _kill(self.process)

    def stop(self) -> None:
        if self.running() and self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=WAIT)

    def _signal(self, number: int) -> None:
        if not self.running() or self.process is None:
            raise RuntimeError("the broker is not running")
        os.kill(self.process.pid, number)


def _accepts(address: str, port: int) -> bool:
    try:
        with socket.create_connection((address, port), timeout=1.0):
            return True
    except OSError:
        return False


# Clients ----------------------------------------------------------------------------------

_client_ids = iter(range(1, 1 << 30))


class _Client:
    """A paho-mqtt client of one of the broker's users, connected on the plain port, its
    network loop on a thread of its own."""

    role = "client"

    def __init__(self, broker: Broker, user: str, password: Optional[str] = None) -> None:
        self.broker = broker
        self.user = user
        self._connected = threading.Event()
        self._refused: Optional[int] = None
        self.client = mqtt.Client(client_id=f"test-{self.role}-{os.getpid()}-{next(_client_ids)}",
                                  clean_session=True, protocol=mqtt.MQTTv311)
        self.client.username_pw_set(user,
                                    broker.password(user) if password is None else password)
        self.client.on_connect = self._on_connect
        self.client.connect("127.0.0.1", broker.port, keepalive=30)
        self.client.loop_start()
        if not self._connected.wait(WAIT):
            self.close()
            raise AssertionError(f"the {self.role} of user {user} could not connect to "
                                 f"port {broker.port}:\n{broker.log()}")
        if self._refused:
            self.close()
            raise ConnectionRefused(user, self._refused)

    def _on_connect(self, client: mqtt.Client, userdata: Any, flags: Any, code: int) -> None:
        self._refused = code
        if code:
            client.disconnect()  # else the network thread would try again, a second later
        self._connected.set()

    def __enter__(self: "_C") -> "_C":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        # The DISCONNECT first: it wakes the network thread, which loop_stop() then joins at
        # once rather than after the second that its select() waits.
        self.client.disconnect()
        self.client.loop_stop()


_C = TypeVar("_C", bound=_Client)


class ConnectionRefused(AssertionError):
    """The broker refused a client's CONNECT; code is the CONNACK's return code (4: a bad
    user name or password, 5: not authorised)."""

    def __init__(self, user: str, code: int) -> None:
        super().__init__(f"the broker refused user {user}: {mqtt.connack_string(code)}")
        self.code = code


class Subscriber(_Client):
    """Collects every message on topic (a filter, or a list of them) as (topic, payload,
    receive time). password= replaces the user's (to be refused)."""

    role = "subscriber"

    def __init__(self, broker: Broker, user: str = "reader",
                 topic: Union[str, Sequence[str]] = f"{NAMESPACE}/#",
                 password: Optional[str] = None) -> None:
        self._lock = threading.Lock()
        self._messages: list[Message] = []
        self._subscribed = threading.Event()
        super().__init__(broker, user, password)
        self.client.on_message = self._on_message
        self.client.on_subscribe = lambda client, userdata, mid, granted: self._subscribed.set()
        filters = [topic] if isinstance(topic, str) else list(topic)
        code, _ = self.client.subscribe([(name, 1) for name in filters])
        if code != mqtt.MQTT_ERR_SUCCESS or not self._subscribed.wait(WAIT):
            self.close()
            raise AssertionError(f"could not subscribe to {filters}")

    def _on_message(self, client: mqtt.Client, userdata: Any, message: mqtt.MQTTMessage) -> None:
        received = time.monotonic()
        with self._lock:
            self._messages.append((message.topic, bytes(message.payload), received))

    @property
    def messages(self) -> list[Message]:
        """A copy of what has arrived so far, in order of arrival."""
        with self._lock:
            return list(self._messages)

    def topics(self) -> list[str]:
        return [topic for topic, _, _ in self.messages]

    def clear(self) -> None:
        with self._lock:
            self._messages.clear()

    def wait_for(self, predicate: Callable[[list[Message]], Optional[_T]],
                 timeout: float = WAIT, what: str = "") -> _T:
        """Waits until predicate(messages so far) gives something true, and returns it."""
        try:
            return wait_until(lambda: predicate(self.messages), what or "messages", timeout)
        except AssertionError as error:
            shown = "\n".join(f"  {topic} ({len(payload)} bytes)"
                              for topic, payload, _ in self.messages[-30:])
            raise AssertionError(f"{error}; the last messages:\n{shown}") from None

    def wait_for_message(self, matches: Callable[[str, bytes], bool], timeout: float = WAIT,
                         after: int = 0, what: str = "") -> Message:
        """The first message from index `after` on for which matches(topic, payload)."""
        def first(messages: list[Message]) -> Optional[Message]:
            return next((message for message in messages[after:]
                         if matches(message[0], message[1])), None)
        return self.wait_for(first, timeout, what or "a matching message")

    def wait_for_topic(self, topic: str, timeout: float = WAIT, after: int = 0) -> Message:
        return self.wait_for_message(lambda name, _: name == topic, timeout, after, topic)

    def wait_for_index(self, topic: str, after: int = 0, timeout: float = WAIT) -> int:
        """The index of the first message on topic from index `after` on, once it is there."""
        def found(messages: list[Message]) -> Optional[int]:
            return next((index + 1 for index in range(after, len(messages))
                         if messages[index][0] == topic), None)
        return self.wait_for(found, timeout, topic) - 1

    def none_within(self, topic: str, seconds: float, after: int = 0) -> bool:
        """Waits `seconds`; whether no message on topic arrived from index `after` on."""
        time.sleep(seconds)
        return all(name != topic for name, _, _ in self.messages[after:])


class Publisher(_Client):
    """Publishes as one of the broker's users (the control host by default)."""

    role = "publisher"

    def __init__(self, broker: Broker, user: str = "host",
                 password: Optional[str] = None) -> None:
        super().__init__(broker, user, password)

    def publish(self, topic: str, payload: Union[bytes, str], qos: int = 1,
                retain: bool = False) -> None:
        """Publishes and waits until it is sent (QoS 0) or acknowledged (QoS 1 and 2)."""
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        info.wait_for_publish(timeout=WAIT)
        if not info.is_published():
            raise AssertionError(f"could not publish to {topic} (rc {info.rc})")

    def publish_state(self, host: str, online: bool, timestamp: Optional[int] = None) -> int:
        """The primary host's STATE (retained, QoS 1), as Sparkplug 3.0 has it: JSON with
        `online` and `timestamp` (UTC milliseconds; now by default). Returns the timestamp."""
        stamp = now_ms() if timestamp is None else timestamp
        self.publish(f"{NAMESPACE}/STATE/{host}",
                     json.dumps({"online": online, "timestamp": stamp}), qos=1, retain=True)
        return stamp


def now_ms() -> int:
    return time.time_ns() // 1_000_000


# The judge --------------------------------------------------------------------------------

class JudgeError(AssertionError):
    """Tahu could not decode (or encode) what it was given."""


def _from_judge(value: dict[str, Any]) -> Any:
    if set(value) == {"$long"}:
        return int(value["$long"])
    if set(value) == {"$bytes"}:
        return bytes.fromhex(value["$bytes"])
    return value


def _to_judge(value: Any) -> Any:
    if isinstance(value, bool):
        return value
    if isinstance(value, int) and abs(value) >= 1 << 53:
        return str(value)  # JSON numbers are doubles: Tahu takes a 64-bit number as a string
    if isinstance(value, (bytes, bytearray)):
        return {"$bytes": bytes(value).hex()}
    if isinstance(value, dict):
        return {key: _to_judge(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_to_judge(item) for item in value]
    return value


class TahuJudge:
    """Eclipse Tahu's Sparkplug B library, in one Node.js process for the whole test.

    decode(bytes) gives the payload as Tahu's decodePayload reads it: a dict with
    `timestamp`, `seq` and `metrics` (each with `name`, `alias`, `timestamp`, `type` as
    Tahu names it, `value`, None for a null), 64-bit numbers as plain ints.
    encode(dict) gives the bytes of Tahu's encodePayload (for commands)."""

    def __init__(self) -> None:
        package = os.path.join(JUDGE_MODULES, "sparkplug-payload", "package.json")
        if not os.path.isfile(package):
            raise AssertionError(
                f"Eclipse Tahu's sparkplug-payload is not in {JUDGE_MODULES}: install it with "
                "`. scripts/setup.sh && install_sparkplug_judge`")
        environment = dict(os.environ, NODE_PATH=JUDGE_MODULES)
        self._lock = threading.Lock()
        self.process = _track(subprocess.Popen(
            [NODE, JUDGE_SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=environment, text=True, bufsize=1))

    def __enter__(self) -> "TahuJudge":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            _kill(self.process)

    def _ask(self, request: dict[str, Any]) -> dict[str, Any]:
        assert self.process.stdin is not None and self.process.stdout is not None
        with self._lock:
            try:
                self.process.stdin.write(json.dumps(request) + "\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            line = self.process.stdout.readline()
        if not line:
            error = self.process.stderr.read() if self.process.stderr else ""
            raise AssertionError(f"the Tahu judge ended ({self.process.poll()}):\n{error}")
        answer: dict[str, Any] = json.loads(line, object_hook=_from_judge)
        if "error" in answer:
            raise JudgeError(f"Tahu: {answer['error']}")
        return answer

    def decode(self, payload: bytes) -> dict[str, Any]:
        decoded: dict[str, Any] = self._ask({"decode": bytes(payload).hex()})["payload"]
        return decoded

    def decode_many(self, payloads: Sequence[bytes]) -> list[dict[str, Any]]:
        """decode() of each, many requests at a time: a test that judges thousands of
        messages waits for one answer per batch, not per message."""
        assert self.process.stdin is not None and self.process.stdout is not None
        decoded: list[dict[str, Any]] = []
        start = 0
        while start < len(payloads):
            # A batch of requests fits the pipe to the judge, which can then be written
            # whole before its answers are read without either side waiting on the other.
            end, size = start, 0
            while end < len(payloads) and (end == start or
                                           size + 2 * len(payloads[end]) < 32768):
                size += 2 * len(payloads[end]) + 16
                end += 1
            with self._lock:
                self.process.stdin.write("".join(
                    json.dumps({"decode": bytes(payload).hex()}) + "\n"
                    for payload in payloads[start:end]))
                self.process.stdin.flush()
                lines = [self.process.stdout.readline() for _ in range(start, end)]
            for line in lines:
                if not line:
                    raise AssertionError(f"the Tahu judge ended ({self.process.poll()})")
                answer = json.loads(line, object_hook=_from_judge)
                if "error" in answer:
                    raise JudgeError(f"Tahu: {answer['error']}")
                decoded.append(answer["payload"])
            start = end
        return decoded

    def encode(self, payload: dict[str, Any]) -> bytes:
        return bytes.fromhex(self._ask({"encode": _to_judge(payload)})["bytes"])


def metrics_by_name(decoded: dict[str, Any]) -> dict[str, dict[str, Any]]:
    """A birth's metrics (as TahuJudge decodes them) by name."""
    return {metric["name"]: metric for metric in decoded.get("metrics", []) if "name" in metric}


def metric_value(decoded: dict[str, Any], name: str) -> Any:
    return metrics_by_name(decoded)[name]["value"]


# Topics -----------------------------------------------------------------------------------

def node_topic(group: str, kind: str, node: str) -> str:
    """spBv1.0/GROUP/KIND/NODE, KIND one of NBIRTH NDEATH NDATA NCMD."""
    return f"{NAMESPACE}/{group}/{kind}/{node}"


def device_topic(group: str, kind: str, node: str, device: str) -> str:
    """spBv1.0/GROUP/KIND/NODE/DEVICE, KIND one of DBIRTH DDEATH DDATA DCMD."""
    return f"{NAMESPACE}/{group}/{kind}/{node}/{device}"


def topic_kind(topic: str) -> str:
    """NBIRTH, DDATA...: the message type of a Sparkplug topic ('' for STATE and others)."""
    words = topic.split("/")
    return words[2] if len(words) >= 4 and words[0] == NAMESPACE else ""


# The node ---------------------------------------------------------------------------------

class SparkplugNode:
    """marrowgate-sparkplug on a bench, connected to the broker as the user `node`.

    By default it uses the plain port; tls=True uses the TLS port with --ca broker.ca_file
    (ca= another file, or "" for none). url= replaces the --broker URL, user= and
    password_file= the credentials (password_file="" gives none). args are added after
    these. XDG_STATE_HOME is state_home (a folder of the test's own: give the same one to
    a restarted node for its bdSeq to go on). Standard error goes to a file (log())."""

    def __init__(self, broker: Broker, bench: Any, group: str, node: str = "rig",
                 args: Sequence[str] = (), state_home: Optional[str] = None, *,
                 tls: bool = False, ca: Optional[str] = None, url: Optional[str] = None,
                 user: str = "node", password_file: Optional[str] = None,
                 env: Optional[dict[str, str]] = None) -> None:
        self.broker = broker
        self.group = group
        self.node = node
        self.state_home = state_home or tempfile.mkdtemp(prefix="state-",
                                                         dir=broker.directory)
        if url is None:
            url = (f"mqtts://127.0.0.1:{broker.tls_port}" if tls
                   else f"mqtt://127.0.0.1:{broker.port}")
        words = [SPARKPLUG, "--broker", url, "--group", group, "--node", node,
                 "--bench", bench.path if hasattr(bench, "path") else str(bench)]
        if tls:
            ca_file = broker.ca_file if ca is None else ca
            if ca_file:
                words += ["--ca", ca_file]
        if user:
            words += ["--username", user]
            secret = broker.password_file(user) if password_file is None else password_file
            if secret:
                words += ["--password-file", secret]
        self.arguments = words + list(args)
        environment = dict(os.environ if env is None else env)
        environment.pop("OLVANE_BENCH", None)
        environment["XDG_STATE_HOME"] = self.state_home
        descriptor, self.log_path = tempfile.mkstemp(prefix=f"node-{node}-", suffix=".err",
                                                     dir=broker.directory)
        with os.fdopen(descriptor, "w") as log:
            self.process = _track(subprocess.Popen(
                self.arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log, env=environment))

    def __enter__(self) -> "SparkplugNode":
        return self

    def __exit__(self, *exception: object) -> None:
        self.kill()

    @property
    def pid(self) -> int:
        return self.process.pid

    def topic(self, kind: str, device: Optional[str] = None) -> str:
        """This node's topic of a kind (NBIRTH...), or of a device's (DDATA... with
        device='board0')."""
        if device is None:
            return node_topic(self.group, kind, self.node)
        return device_topic(self.group, kind, self.node, device)

    def log(self) -> str:
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def wait_for_log(self, pattern: str, timeout: float = WAIT) -> "re.Match[str]":
        """Waits for a line of standard error that matches the regular expression."""
        expression = re.compile(pattern, re.MULTILINE)
        try:
            return wait_until(lambda: expression.search(self.log()), pattern, timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\n--- the node's standard error:\n{self.log()}") \
                from None

    def running(self) -> bool:
        return self.process.poll() is None

    def wait_exit(self, timeout: float = WAIT) -> int:
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the node did not end within {timeout} s:\n{self.log()}") \
                from None

    def stop(self, timeout: float = WAIT, signal_number: int = signal.SIGTERM) -> None:
        """SIGTERM (or signal_number), and waits for an exit with status 0."""
        if self.running():
            self.process.send_signal(signal_number)
        status = self.wait_exit(timeout)
        if status != 0:
            name = signal.Signals(signal_number).name
            raise AssertionError(f"the node ended with {status} on {name}:\n{self.log()}")

    def kill(self) -> None:
        """SIGKILL: the broker delivers the will."""
        _kill(self.process)


# The test case ----------------------------------------------------------------------------

class NodeTestCase(unittest.TestCase):
    """A broker per test (tls and max_queued_messages as the class says), a bench of its
    own (one board at index 0), a subscriber of the user `reader` to everything, and one
    Tahu judge per script. The nodes that start_node() starts are killed at the test's
    end; their standard error is shown when the test failed or SPARKPLUG_TEST_LOGS is set."""

    tls = False
    max_queued_messages: Optional[int] = None
    judge: TahuJudge
    directory: str
    broker: Broker
    bench: Any
    seen: Subscriber

    @classmethod
    def setUpClass(cls) -> None:
        cls.judge = TahuJudge()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.judge.close()

    def setUp(self) -> None:
        from olvane.bench import Bench  # python/, through PYTHONPATH
        self.directory = tempfile.mkdtemp(prefix="sparkplug-test-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.broker = Broker(self.directory, tls=self.tls,
                             max_queued_messages=self.max_queued_messages)
        self.addCleanup(self.broker.kill)
        self.bench = Bench(olvanectl=OLVANECTL)
        self.addCleanup(self.bench.close)
        self.seen = Subscriber(self.broker)
        self.addCleanup(self.seen.close)

    def start_node(self, group: str = "Lab", node: str = "rig", args: Sequence[str] = (),
                   bench: Any = None, **options: Any) -> SparkplugNode:
        started = SparkplugNode(self.broker, self.bench if bench is None else bench, group,
                                node, args, **options)
        self.addCleanup(self._show_and_kill, started)
        return started

    def state_home(self) -> str:
        """A state folder of its own (XDG_STATE_HOME), for nodes that share one bdSeq."""
        return tempfile.mkdtemp(prefix="state-", dir=self.directory)

    def _show_and_kill(self, node: SparkplugNode) -> None:
        node.kill()
        if self._failed() or os.environ.get("SPARKPLUG_TEST_LOGS"):
            print(f"--- {' '.join(node.arguments)}:\n{node.log()}", file=sys.stderr)

    def _failed(self) -> bool:
        """Whether this test (or one of its subtests) has failed so far: unittest records a
        failure in its result at once, and runs the cleanups after."""
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if outcome is None or result is None:
            return False
        recorded = list(getattr(result, "failures", [])) + list(getattr(result, "errors", []))
        return not getattr(outcome, "success", True) or any(
            getattr(test, "test_case", test) is self for test, _ in recorded)

    def decoded(self, index: int) -> dict[str, Any]:
        """The payload of the subscriber's message at index, as Tahu reads it."""
        return self.judge.decode(self.seen.messages[index][1])

    def node_messages(self, node: SparkplugNode, after: int) -> list[tuple[str, dict[str, Any]]]:
        """Every message of the node from index `after` on, decoded, but the NDEATHs."""
        prefix = node.topic("NBIRTH").replace("/NBIRTH/", "/")
        return [(topic, self.judge.decode(payload))
                for topic, payload, _ in self.seen.messages[after:]
                if topic_kind(topic) not in ("NDEATH", "NCMD", "DCMD")
                and topic.replace(f"/{topic_kind(topic)}/", "/").startswith(prefix)]

    def assert_seq_runs(self, node: SparkplugNode, after: int, least: int) -> None:
        """From the NBIRTH at index `after`: every message of the node has a seq, each one
        more than the one before, wrapping from 255 to 0; at least `least` of them."""
        messages = self.node_messages(node, after)
        self.assertGreaterEqual(len(messages), least)
        sequence = [payload.get("seq") for _, payload in messages]
        self.assertNotIn(None, sequence, [topic for topic, _ in messages])
        expected = [index % 256 for index in range(len(messages))]
        mismatch = next((index for index, (got, want) in enumerate(zip(sequence, expected))
                         if got != want), None)
        self.assertIsNone(mismatch, f"seq {sequence[mismatch or 0]} at message {mismatch} "
                          f"({messages[mismatch or 0][0]}) where {expected[mismatch or 0]} was due")

    def wait_births(self, node: SparkplugNode, boards: Sequence[int] = (0,),
                    after: int = 0) -> "Births":
        """Waits for the NBIRTH from index `after` on and the DBIRTH of each board after it;
        checks that they come in that order, with seq 0, 1, 2..."""
        start = self.seen.wait_for_index(node.topic("NBIRTH"), after)
        expected = [node.topic("NBIRTH")] + [node.topic("DBIRTH", f"board{b}") for b in boards]
        self.seen.wait_for(
            lambda messages: len([m for m in messages[start:] if m[0] in expected]) >=
            len(expected), what=f"the births {expected}")
        ordered = [index for index in range(start, len(self.seen.messages))
                   if self.seen.messages[index][0] in expected][:len(expected)]
        self.assertEqual([self.seen.messages[index][0] for index in ordered], expected)
        payloads = [self.decoded(index) for index in ordered]
        self.assertEqual([payload.get("seq") for payload in payloads],
                         list(range(len(expected))), "the seq of the births")
        return Births(start, payloads[0], dict(zip(boards, payloads[1:])))


class Births:
    """One session's births as Tahu read them: the NBIRTH's index in the subscriber's list,
    the NBIRTH, and each board's DBIRTH."""

    def __init__(self, index: int, node: dict[str, Any],
                 boards: dict[int, dict[str, Any]]) -> None:
        self.index = index
        self.node = node
        self.boards = boards

    @property
    def bd_seq(self) -> int:
        return int(metric_value(self.node, "bdSeq"))

    def node_alias(self, name: str) -> int:
        return int(metrics_by_name(self.node)[name]["alias"])

    def board_alias(self, board: int, name: str) -> int:
        return int(metrics_by_name(self.boards[board])[name]["alias"])

    def board_names(self, board: int) -> dict[int, str]:
        """A board's metric names by alias."""
        return {int(metric["alias"]): name
                for name, metric in metrics_by_name(self.boards[board]).items()}


def line_name(line: int) -> str:
    """Lines/A0.0 ... Lines/C1.7: the metric of line 0 to 47."""
    return f"Lines/{PORTS[line // 8]}.{line % 8}"


PORTS = ("A0", "B0", "C0", "A1", "B1", "C1")


def levels_word(values: dict[str, Any]) -> int:
    """The 48 line levels of metric values by name, line n at bit n."""
    return sum(1 << line for line in range(48) if values.get(line_name(line)))


def status_levels_word(slot: dict[str, Any]) -> int:
    """The 48 levels of a slot of `olvanectl status --json`, line n at bit n."""
    return sum(int(level) << (8 * port) for port, level in enumerate(slot["levels"]))
