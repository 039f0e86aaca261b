// SPDX-License-Identifier: MIT
// Eclipse Tahu's Sparkplug B library for Node.js (npm's sparkplug-payload, the reference
// implementation's), as the judge of the payloads that marrowgate-sparkplug writes and reads.
//   node tahu_judge.js decode FILE   prints what Tahu reads in the payload bytes of FILE, in
//                                    the text form of SparkplugTesting.h
//   node tahu_judge.js encode FILE   writes to standard output the bytes that Tahu makes of
//                                    the payload that FILE describes in JSON, as Tahu's
//                                    encodePayload takes it (64-bit numbers may be strings)
// NODE_PATH names the node_modules folder that holds sparkplug-payload.
'use strict';

const fs = require('fs');
const tahu = require('sparkplug-payload').get('spBv1.0');

// A name or a string as the tests write it: "text" when every byte is printable ASCII,
// else hex:... of its UTF-8 bytes.
function textOf(string) {
    const bytes = Buffer.from(string, 'utf8');
    if (bytes.every((byte) => byte >= 0x20 && byte <= 0x7e)) {
        return `"${string}"`;
    }
    return `hex:${bytes.toString('hex')}`;
}

// Tahu gives 64-bit fields as Long objects, and smaller ones as numbers.
function numberOrDash(value) {
    return value === undefined || value === null ? '-' : value.toString();
}

function valueOf(metric) {
    if (metric.value === null) {
        return 'null';
    }
    switch (metric.type) {
    case 'String':
        return textOf(metric.value);
    case 'UInt32':
        // Tahu reads a UInt32 through Long.toInt(), which is signed: >>> 0 gives back the
        // 32 bits that were sent, as the unsigned number they are.
        return (metric.value >>> 0).toString();
    default:
        return metric.value.toString();
    }
}

function describe(payload) {
    const lines = [`payload timestamp=${numberOrDash(payload.timestamp)} seq=${numberOrDash(payload.seq)}`];
    for (const metric of payload.metrics || []) {
        const name = metric.name === undefined ? '-' : textOf(metric.name);
        lines.push(`metric name=${name} alias=${numberOrDash(metric.alias)} ` +
                   `timestamp=${numberOrDash(metric.timestamp)} type=${metric.type || '-'} value=${valueOf(metric)}`);
    }
    return lines.join('\n') + '\n';
}

const [command, file] = process.argv.slice(2);
if (command === 'decode' && file) {
    process.stdout.write(describe(tahu.decodePayload(fs.readFileSync(file))));
} else if (command === 'encode' && file) {
    process.stdout.write(Buffer.from(tahu.encodePayload(JSON.parse(fs.readFileSync(file, 'utf8')))));
} else {
    process.stderr.write('usage: tahu_judge.js decode|encode FILE\n');
    process.exit(2);
}
