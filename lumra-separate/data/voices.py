"""Writes voices.onnx, the separation model the program carries.

A per-bin spectral gate at each of the three resolutions: the power of every frame and
bin, smoothed over its time and frequency neighbours, is set against a noise floor taken
as the 10th percentile of that bin over the frames of the call. Bins near the floor are
pulled down towards a small residue, bins well above it pass. Each mask is a third of
the gate, since the stream adds the three resolutions.

    python3 voices.py <out.onnx>
"""

import sys

import onnx
from onnx import TensorProto, helper

RESOLUTIONS = [("m0", "s0", 513), ("m1", "s1", 1025), ("m2", "s2", 4097)]
OVERSUBTRACT = 4.0
FLOOR = 0.05
PERCENTILE_DIVISOR = 10  # the 10th percentile
EPSILON = 1e-10


def scalar(name, value, kind=TensorProto.FLOAT):
    return helper.make_tensor(name, kind, [], [value])


def gate(nodes, inp, out):
    p = f"{inp}_"
    nodes += [
        helper.make_node("Mul", [inp, inp], [p + "power"]),
        helper.make_node("Unsqueeze", [p + "power", "axes01"], [p + "power4"]),
        helper.make_node("AveragePool", [p + "power4"], [p + "smooth4"], kernel_shape=[3, 3],
                         pads=[1, 1, 1, 1], count_include_pad=0),
        helper.make_node("Squeeze", [p + "smooth4", "axes01"], [p + "smooth"]),
        helper.make_node("Shape", [p + "smooth"], [p + "shape"]),
        helper.make_node("Gather", [p + "shape", "zero"], [p + "frames"], axis=0),
        helper.make_node("Div", [p + "frames", "divisor"], [p + "fifth"]),
        helper.make_node("Max", [p + "fifth", "one_i"], [p + "k"]),
        helper.make_node("Reshape", [p + "k", "shape1"], [p + "k1"]),
        helper.make_node("TopK", [p + "smooth", p + "k1"], [p + "lowest", p + "lowest_at"],
                         axis=0, largest=0, sorted=1),
        helper.make_node("Sub", [p + "k", "one_i"], [p + "last"]),
        helper.make_node("Gather", [p + "lowest", p + "last"], [p + "floor"], axis=0),
        helper.make_node("Add", [p + "smooth", "epsilon"], [p + "safe"]),
        helper.make_node("Div", [p + "floor", p + "safe"], [p + "ratio"]),
        helper.make_node("Mul", [p + "ratio", "oversubtract"], [p + "excess"]),
        helper.make_node("Sub", ["one_f", p + "excess"], [p + "wiener"]),
        helper.make_node("Clip", [p + "wiener", "floor", "one_f"], [p + "gate"]),
        helper.make_node("Mul", [p + "gate", "third"], [out]),
    ]


def build():
    nodes = []
    for inp, out, _ in RESOLUTIONS:
        gate(nodes, inp, out)
    inits = [
        helper.make_tensor("axes01", TensorProto.INT64, [2], [0, 1]),
        helper.make_tensor("shape1", TensorProto.INT64, [1], [1]),
        scalar("zero", 0, TensorProto.INT64),
        scalar("one_i", 1, TensorProto.INT64),
        scalar("divisor", PERCENTILE_DIVISOR, TensorProto.INT64),
        scalar("one_f", 1.0),
        scalar("floor", FLOOR),
        scalar("epsilon", EPSILON),
        scalar("oversubtract", OVERSUBTRACT),
        scalar("third", 1.0 / 3.0),
    ]
    graph = helper.make_graph(
        nodes,
        "voices",
        [helper.make_tensor_value_info(i, TensorProto.FLOAT, ["F", b]) for i, _, b in RESOLUTIONS],
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, ["F", b]) for _, o, b in RESOLUTIONS],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
