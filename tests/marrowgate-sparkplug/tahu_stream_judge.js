// SPDX-License-Identifier: MIT
// Eclipse Tahu's Sparkplug B library for Node.js (npm's sparkplug-payload) as a judge that
// lives as long as a test: the tests against a broker judge every message they receive, and
// one Node.js start per message would cost more than the test itself.
//
// One request a line on standard input, one answer a line on standard output, in order:
//   {"decode": "HEX"}      -> {"payload": {...}}  what Tahu's decodePayload reads in the bytes
//   {"encode": {...}}      -> {"bytes": "HEX"}    what Tahu's encodePayload makes of the object
//   anything Tahu rejects  -> {"error": "..."}
// JSON has no 64-bit integers: a Long that Tahu gives is written {"$long": "DECIMAL"}, and
// bytes {"$bytes": "HEX"}; in a request, a 64-bit number may be a decimal string, and
// {"$bytes": "HEX"} is bytes. A UInt32 is given back as the unsigned number that was sent
// (Tahu reads it through Long.toInt(), which is signed).
// NODE_PATH names the node_modules folder that holds sparkplug-payload.
'use strict';

const readline = require('readline');
const tahu = require('sparkplug-payload').get('spBv1.0');
const Long = require('long');

function answerValue(key, value) {
    const original = this[key];
    if (Long.isLong(original)) {
        return {$long: original.toString()};
    }
    if (Buffer.isBuffer(original) || original instanceof Uint8Array) {
        return {$bytes: Buffer.from(original).toString('hex')};
    }
    return value;
}

function requestValue(key, value) {
    if (value !== null && typeof value === 'object' && typeof value.$bytes === 'string') {
        return Buffer.from(value.$bytes, 'hex');
    }
    return value;
}

function decoded(hex) {
    const payload = tahu.decodePayload(Buffer.from(hex, 'hex'));
    for (const metric of payload.metrics || []) {
        if (metric.type === 'UInt32' && typeof metric.value === 'number') {
            metric.value = metric.value >>> 0;
        }
    }
    return payload;
}

function answer(line) {
    try {
        const request = JSON.parse(line, requestValue);
        if (typeof request.decode === 'string') {
            return {payload: decoded(request.decode)};
        }
        if (request.encode !== undefined) {
            return {bytes: Buffer.from(tahu.encodePayload(request.encode)).toString('hex')};
        }
        return {error: 'a request is {"decode": HEX} or {"encode": OBJECT}'};
    } catch (error) {
        return {error: String(error && error.message ? error.message : error)};
    }
}

const lines = readline.createInterface({input: process.stdin, terminal: false});
lines.on('line', (line) => {
    if (line.trim() !== '') {
        process.stdout.write(JSON.stringify(answer(line), answerValue) + '\n');
    }
});
