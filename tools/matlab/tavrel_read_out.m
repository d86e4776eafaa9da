function [data, names] = tavrel_read_out(path, probes)
% TAVREL_READ_OUT  Reads a tavrel probe file (layer.out, wire.out, antenna.out).
%   [data, names] = tavrel_read_out(path, probes)
%   probes: the number of probe cells (the columns of the world's _outputIndices variable).
%   data is steps-by-probes-by-6: data(s, p, c) is component names{c} of probe p after step s.
  names = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
  f = fopen(path, 'r', 'ieee-le');
  if f < 0
    error('tavrel_read_out: cannot open %s', path);
  end
  raw = fread(f, Inf, 'double');
  fclose(f);
  steps = floor(numel(raw) / (6 * probes));
  raw = raw(1:steps * 6 * probes);
  % The file holds, step after step, probe after probe, the six components.
  data = permute(reshape(raw, 6, probes, steps), [3 2 1]);
end
