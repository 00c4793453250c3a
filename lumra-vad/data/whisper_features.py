"""Writes the 80-band log-mel feature graph "WhisperPreprocessor80" (8 s window).

Usage: whisper_features.py OUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 80
SAMPLES = 128000


def hz_to_mel(f):
    f = np.asanyarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    high = f >= min_log_hz
    mels = np.where(high, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)
    return mels


def mel_to_hz(m):
    m = np.asanyarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    high = m >= min_log_mel
    return np.where(high, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_bank():
    """Slaney-scale, Slaney-normalised triangular filters, shape [201, 80]."""
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    mel_pts = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    fdiff = np.diff(mel_pts)
    ramps = mel_pts[:, None] - fft_freqs[None, :]
    weights = np.zeros((N_MELS, len(fft_freqs)))
    for i in range(N_MELS):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_pts[2:N_MELS + 2] - mel_pts[:N_MELS])
    weights *= enorm[:, None]
    return weights.astype(np.float32).T.copy()


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name))


def build():
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)).astype(np.float64)
    nodes = [
        const("pads", np.array([0, N_FFT // 2, 0, N_FFT // 2], dtype=np.int64)),
        helper.make_node("Pad", ["waveforms", "pads"], ["padded"], mode="reflect"),
        helper.make_node("Cast", ["padded"], ["padded64"], to=TensorProto.DOUBLE),
        const("last_axis", np.array([2], dtype=np.int64)),
        helper.make_node("Unsqueeze", ["padded64", "last_axis"], ["signal"]),
        const("step", np.array(HOP, dtype=np.int64)),
        const("window", window),
        const("frame_length", np.array(N_FFT, dtype=np.int64)),
        helper.make_node("STFT", ["signal", "step", "window", "frame_length"], ["spectrum"],
                         onesided=1),
        # [batch, frames, 201, 2]: drop the last frame
        const("s_begin", np.array([0], dtype=np.int64)),
        const("s_end", np.array([-1], dtype=np.int64)),
        const("s_axis", np.array([1], dtype=np.int64)),
        helper.make_node("Slice", ["spectrum", "s_begin", "s_end", "s_axis"], ["kept"]),
        helper.make_node("Mul", ["kept", "kept"], ["squares"]),
        const("sum_axis", np.array([3], dtype=np.int64)),
        helper.make_node("ReduceSum", ["squares", "sum_axis"], ["power64"], keepdims=0),
        helper.make_node("Cast", ["power64"], ["power"], to=TensorProto.FLOAT),
        const("mel", mel_bank()),
        helper.make_node("MatMul", ["power", "mel"], ["mel_power"]),
        const("floor", np.array(1e-10, dtype=np.float32)),
        helper.make_node("Max", ["mel_power", "floor"], ["clamped"]),
        helper.make_node("Log", ["clamped"], ["ln"]),
        const("inv_ln10", np.array(1.0 / np.log(10.0), dtype=np.float32)),
        helper.make_node("Mul", ["ln", "inv_ln10"], ["log10"]),
        helper.make_node("ReduceMax", ["log10"], ["peak"], keepdims=0),
        const("range", np.array(8.0, dtype=np.float32)),
        helper.make_node("Sub", ["peak", "range"], ["lowest"]),
        helper.make_node("Max", ["log10", "lowest"], ["raised"]),
        const("four", np.array(4.0, dtype=np.float32)),
        helper.make_node("Add", ["raised", "four"], ["shifted"]),
        helper.make_node("Div", ["shifted", "four"], ["scaled"]),
        helper.make_node("Transpose", ["scaled"], ["features"], perm=[0, 2, 1]),
        const("hop", np.array(HOP, dtype=np.int64)),
        helper.make_node("Div", ["waveforms_lens", "hop"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes,
        "WhisperPreprocessor80",
        [
            helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["batch", SAMPLES]),
            helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["batch"]),
        ],
        [
            helper.make_tensor_value_info("features", TensorProto.FLOAT,
                                          ["batch", N_MELS, SAMPLES // HOP]),
            helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["batch"]),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="lumra")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
