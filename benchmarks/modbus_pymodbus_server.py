#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pymodbus's own Modbus TCP server, for modbus_figures.sh to measure beside the gateway: a
peer, as a user who writes a gateway in Python would get it, over a static map as large as
one unit of the gateway's (OLVANE_MODBUS.h), all zero, with no device behind it.

    modbus_pymodbus_server.py [SECONDS]

It listens on 127.0.0.1 at a port the kernel picks and says which on standard error
("modbus_pymodbus_server: listening on 127.0.0.1:PORT"), then serves until SIGTERM or
SIGINT, or until SECONDS have passed (600 unless given), and exits 0.

The server is pymodbus's ModbusTcpServer, made by StartAsyncTcpServer as StartTcpServer
makes it; it is started here with defer_start so that the port it was given can be read
from its socket and printed.
"""
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

# The sizes of one unit's tables in OLVANE_MODBUS.h: 48 lines as discrete inputs and coils,
# holding registers 0-8, input registers 0-146.
LINE_COUNT = 48
HOLDING_REGISTER_COUNT = 9
INPUT_REGISTER_COUNT = 147


def zeros(count: int) -> ModbusSequentialDataBlock:
    return ModbusSequentialDataBlock(0, [0] * count)


async def serve(seconds: float) -> None:
    # pymodbus logs every client that closes its connection as an error; the load client's
    # connections all close at the end of each run.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    # zero_mode: address 0 on the wire is the block's first value, as in the gateway's map.
    unit = ModbusSlaveContext(di=zeros(LINE_COUNT), co=zeros(LINE_COUNT),
                              hr=zeros(HOLDING_REGISTER_COUNT), ir=zeros(INPUT_REGISTER_COUNT),
                              zero_mode=True)
    # single: every unit identifier reaches this one map.
    context = ModbusServerContext(slaves=unit, single=True)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", 0),
                                       defer_start=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"modbus_pymodbus_server: listening on 127.0.0.1:{port}", file=sys.stderr, flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), seconds)
    except asyncio.TimeoutError:
        pass
    await server.shutdown()
    serving.cancel()
    try:
        await serving
    except asyncio.CancelledError:
        pass


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) == 2 else 600.0
    if len(sys.argv) > 2 or not 0 < seconds <= 86400:
        print("usage: modbus_pymodbus_server.py [SECONDS] (at most 86400)", file=sys.stderr)
        return 2
    asyncio.run(serve(seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
