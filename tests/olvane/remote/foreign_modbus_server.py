#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A Modbus TCP server that the project did not write: pymodbus 3.0.0rc1's (Debian's
python3-pymodbus), holding the tables of OLVANE_MODBUS.h for one unit in its own data store,
all zero at the start.

It knows nothing of boards: a write of a coil or a holding register changes that table's
entry and nothing else, and the input registers hold whatever the test puts there.

Usage: foreign_modbus_server.py PORT UNIT [INPUT_REGISTERS]
It listens on 127.0.0.1:PORT, prints "ready" on standard output, then answers one command
a line on standard input, each a JSON object, and ends at the end of its input:
    {"get": TABLE, "address": A, "count": N}   prints the N values from A as a JSON list
    {"set": TABLE, "address": A, "values": [...]}   prints "ok"
TABLE is "co" (coils), "di" (discrete inputs), "hr" (holding registers) or "ir" (input
registers); addresses are those of the requests, from 0.
With INPUT_REGISTERS, the input register table has that many registers and no more: a read
past its end is refused with exception 0x02, as pymodbus refuses any read outside a table.
"""

import asyncio
import json
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

# The tables' sizes in OLVANE_MODBUS.h: 48 lines; input registers to the name's end
# (19 + 128); holding registers to the watchdog's (8).
SIZES = {"co": 48, "di": 48, "ir": 147, "hr": 9}
# The function code through which the store is reached for each table: the one that the
# server itself uses to read it.
READ_FUNCTIONS = {"co": 1, "di": 2, "hr": 3, "ir": 4}


def answer(slave: ModbusSlaveContext, command: dict) -> str:
    if "get" in command:
        values = slave.getValues(READ_FUNCTIONS[command["get"]], command["address"],
                                 command["count"])
        return json.dumps([int(value) for value in values])
    table = command["set"]
    values = command["values"]
    slave.setValues(READ_FUNCTIONS[table], command["address"],
                    [bool(value) for value in values] if table in ("co", "di") else values)
    return "ok"


async def serve(port: int, unit: int, sizes: dict[str, int]) -> None:
    # zero_mode: a request's address is the store's index, with no offset of one.
    slave = ModbusSlaveContext(zero_mode=True, **{
        table: ModbusSequentialDataBlock(0, [0] * size) for table, size in sizes.items()})
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    loop = asyncio.get_running_loop()
    server = ModbusTcpServer(context, address=("127.0.0.1", port), loop=loop)
    serving = asyncio.create_task(server.serve_forever())
    await asyncio.wait({serving, server.serving}, return_when=asyncio.FIRST_COMPLETED)
    if serving.done():
        serving.result()  # raises why it could not listen
        return
    print("ready", flush=True)
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        print(answer(slave, json.loads(line)), flush=True)
    await server.shutdown()
    serving.cancel()


def main() -> None:
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sizes = dict(SIZES)
    if len(sys.argv) == 4:
        sizes["ir"] = int(sys.argv[3])
    try:
        asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]), sizes))
    except OSError as error:
        sys.exit(f"foreign_modbus_server: {error}")


if __name__ == "__main__":
    main()
